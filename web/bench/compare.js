// Benchmark, not a test: the page's workshop under node (open the file,
// save it as codes) against the native tessaport then tessamend on the same
// generated cheats file, side by side, alternating; the module's memory
// after the first and the twentieth round; and the page's weight as served
// gzip-compressed.
//   node web/bench/compare.js [SIZE] [ROUNDS]     (run from the source directory,
//   after cmake --build --preset web, which builds the optimised native
//   programs too)
'use strict';
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const {spawnSync} = require('child_process');

const source = path.resolve(__dirname, '..', '..');
process.env.TESSA_NATIVE_BIN_DIR ||= path.join(source, 'build', 'web', 'native', 'bin');
process.env.TESSA_SOURCE_DIR ||= source;
process.env.TESSA_WEB_LOADER ||= path.join(source, 'build', 'web', 'web', 'tessa_web.js');
process.env.TESSA_WEB_WASM ||= path.join(source, 'build', 'web', 'web', 'tessa_web.wasm');
process.env.TESSA_TEST_TMP ||= path.join(source, 'build', 'web', 'bench-tmp');
const {loadWorkshop, arrayBuffer, runNative, scratchDir} = require('../tests/support.js');

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const seconds = (t0) => Number(process.hrtime.bigint() - t0) / 1e9;

async function main() {
  const [size = '100M', rounds = '5'] = process.argv.slice(2);
  const dir = scratchDir();
  runNative('tessa_make_cheats', [size, 'in.cheats'], dir);
  const bytes = fs.readFileSync(path.join(dir, 'in.cheats'));
  const workshop = await loadWorkshop();
  // One round: the file opened, saved as codes, closed.
  const round = () => {
    const opened = workshop.open('in.cheats', arrayBuffer(bytes));
    if (!opened.ok) throw new Error(opened.lines.join('\n'));
    const saved = workshop.save(opened.doc, 'codes');
    if (!saved.ok) throw new Error(saved.line);
    workshop.close(opened.doc);
  };

  const wasm = [];
  const native = [];
  let memoryAfterFirst = 0;
  for (let i = 0; i < Number(rounds); i++) {
    let t0 = process.hrtime.bigint();
    round();
    wasm.push(seconds(t0));
    if (i === 0) memoryAfterFirst = workshop.memory();
    t0 = process.hrtime.bigint();
    for (const [program, args] of [['tessaport', ['in.cheats', 'out.codes']],
                                   ['tessamend', ['out.codes']]]) {
      const r = spawnSync(path.join(process.env.TESSA_NATIVE_BIN_DIR, program), args, {cwd: dir});
      if (r.status !== 0) throw new Error(`${program}: ${r.stderr}`);
    }
    native.push(seconds(t0));
  }
  for (let i = Number(rounds); i < 20; i++) round();
  const memoryAfterTwenty = workshop.memory();

  const page = fs.readFileSync(path.join(source, 'build', 'web', 'tessa.html'));
  const mib = (n) => (n / 1048576).toFixed(1) + ' MiB';
  console.log(`input: ${mib(bytes.length)}, ${rounds} rounds, medians`);
  console.log(`wasm open+save as codes (node): ${median(wasm).toFixed(3)} s`);
  console.log(`native tessaport+tessamend: ${median(native).toFixed(3)} s`);
  console.log(`ratio: ${(median(wasm) / median(native)).toFixed(2)}x`);
  console.log(`module memory after 1 round: ${mib(memoryAfterFirst)}, ` +
              `after 20: ${mib(memoryAfterTwenty)}`);
  console.log(`page: ${page.length} bytes, ${zlib.gzipSync(page, {level: 9}).length} gzip`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
