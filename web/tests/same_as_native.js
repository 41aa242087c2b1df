// The WebAssembly build against the native programs, byte for byte, through
// the workshop the page's worker runs:
//   node same_as_native.js small            shipped samples, malformed fixtures, names
//   node same_as_native.js generated SIZE   a generated cheats file of SIZE (8M, 100M)
'use strict';
const fs = require('fs');
const path = require('path');
const {loadWorkshop, arrayBuffer, runNative, scratchDir, cheatsBytes, Check, sourceDir, lines} =
    require('./support.js');
const {PAGE_LIMIT, tooLargeLine} = require('../worker/engine.js');

const check = new Check();

// What tessaport then tessamend make of the cheats file `name` in dir.
function nativeConvert(dir, name, codesName) {
  const port = runNative('tessaport', [name, codesName], dir);
  if (port.status !== 0) return {port, bytes: null};
  runNative('tessamend', [codesName], dir);
  return {port, bytes: fs.readFileSync(path.join(dir, codesName))};
}

// The names of every group and cheat as tessadump's text shows them, in
// file order (what the page shows too). A name that text cannot hold (a unit
// whose high half is set) tessadump writes as its units, and the page shows
// as the text of their low halves: `lowHalves` turns such a name into that.
function textNames(text, lowHalves) {
  return lines(text).filter((l) => /^(group|  cheat) ("|units )/.test(l)).map((l) => {
    const units = /^(?:group|  cheat) units ([0-9a-f ]+):/.exec(l);
    if (units) {
      return lowHalves(String.fromCharCode(...units[1].split(' ').map((u) => parseInt(u, 16) & 0xffff)));
    }
    return l.slice(l.indexOf('"') + 1, l.lastIndexOf('": '));
  });
}
// The names of a codes file as tessadump's JSON gives them (converted names
// are plain text).
function jsonNames(json) {
  const tree = JSON.parse(json);
  return tree.groups.flatMap((g) => [g.name, ...g.cheats.map((c) => c.name)]);
}

async function saved(workshop, doc, format) {
  const s = workshop.save(doc, format);
  return s.ok ? Buffer.from(await s.blob.arrayBuffer()) : null;
}

// A valid cheats file: saved as codes it is what the programs convert it
// to, saved as cheats it is itself, its rows say what tessadump says of
// both files, and tessadump's own output agrees.
async function convertsLikeNative(workshop, dir, name, bytes, what) {
  fs.writeFileSync(path.join(dir, name), bytes);
  const opened = workshop.open(name, arrayBuffer(bytes));
  const codesName = workshop.engine.codesName(name);
  const native = nativeConvert(dir, name, codesName);
  check.equal(native.port.status, 0, `${what}: native tessaport accepts it`);
  check.equal([opened.ok, opened.lines], [true, []], `${what}: opened`);
  check.bytes(await saved(workshop, opened.doc, 'codes'), native.bytes, `${what}: saved as codes`);
  check.bytes(await saved(workshop, opened.doc, 'cheats'), bytes, `${what}: saved as cheats`);
  check.equal((await saved(workshop, opened.doc, 'json')).toString(),
              runNative('tessadump', ['--json', name], dir).stdout, `${what}: saved as JSON`);
  for (const [file, input] of [[name, bytes], [codesName, native.bytes]]) {
    for (const json of [false, true]) {
      const mine = workshop.engine.dump(file, input, 0, json);
      const theirs = runNative('tessadump', json ? ['--json', file] : [file], dir);
      check.equal([mine.status, mine.out, mine.err], [theirs.status, theirs.stdout, theirs.stderr],
                  `${what}: tessadump ${json ? '--json ' : ''}${file}`);
    }
  }
  const rows = workshop.rows(opened.doc, 0, opened.view.rows);
  const written = textNames(runNative('tessadump', [name], dir).stdout, workshop.engine.shownName);
  const converted = jsonNames(runNative('tessadump', ['--json', codesName], dir).stdout);
  check.equal(rows.map((r, i) => (r.shown !== null ? r.shown : workshop.fullName(opened.doc, i).shown)),
              written, `${what}: names as written`);
  check.equal(rows.map((r) => r.converted), converted, `${what}: names converted`);
  return {doc: opened.doc, rows};
}

async function small() {
  const workshop = await loadWorkshop();
  const dir = scratchDir();
  const examples = path.join(sourceDir(), 'examples');

  for (const file of fs.readdirSync(examples).sort()) {
    const bytes = fs.readFileSync(path.join(examples, file));
    if (file.endsWith('.cheats')) {
      await convertsLikeNative(workshop, dir, file, bytes, file);
    } else if (file.endsWith('.codes')) {
      // Checked as tessamend checks it; saved, its checksum is right.
      fs.writeFileSync(path.join(dir, file), bytes);
      const opened = workshop.open(file, arrayBuffer(bytes));
      const amend = runNative('tessamend', [file], dir);
      const fixed = fs.readFileSync(path.join(dir, file));
      check.equal([opened.ok, opened.lines], [amend.status === 0, lines(amend.stdout)], `${file}: line`);
      check.bytes(await saved(workshop, opened.doc, 'codes'), fixed, `${file}: saved fixed`);
      const again = workshop.open(file, arrayBuffer(fixed));
      check.equal(again.lines, lines(runNative('tessamend', [file], dir).stdout),
                  `${file}: the fixed file checks OK`);
    }
  }

  // Every malformed fixture, under the name the page would be given: the
  // same lines as the programs print, and nothing opened.
  for (const [format, checker] of [['cheats', 'tessaport'], ['codes', 'tessamend']]) {
    const fixtures = path.join(sourceDir(), 'tests', 'malformed', format);
    for (const fixture of fs.readdirSync(fixtures).filter((f) => f.endsWith('.bin')).sort()) {
      const name = fixture.replace(/\.bin$/, '.' + format);
      const bytes = fs.readFileSync(path.join(fixtures, fixture));
      fs.writeFileSync(path.join(dir, name), bytes);
      const opened = workshop.open(name, arrayBuffer(bytes));
      const program = runNative(checker, format === 'cheats' ? [name, name + '.out'] : [name], dir);
      const dump = runNative('tessadump', ['--' + format, name], dir);
      const expected = [...(program.status !== 0 ? lines(program.stderr) : []),
                        ...(dump.status !== 0 ? lines(dump.stderr) : [])];
      check.equal([opened.ok, opened.lines], [false, expected], `malformed ${format}/${fixture}`);
    }
  }

  // 40 bytes that are a whole codes file and a whole cheats file: opened as
  // its name says, or, with no such name, as codes with a line that says so.
  const le = (v) => [v & 0xff, (v >>> 8) & 0xff, (v >>> 16) & 0xff, v >>> 24];
  const both = Buffer.from([...le(0xdeadbeef), ...le(20), ...le(1), ...le(0), ...le(0),
                            0, 0, 0x11, 0x80, 0xff, 0xff, 0xff, 0xff, ...Buffer.from('ABCDEFGHIJK'), 0]);
  const formats = ['both.cheats', 'both.codes', 'both.bin'].map((name) => {
    const opened = workshop.open(name, arrayBuffer(both));
    return [opened.format, opened.lines.filter((l) => !l.includes('Checksum'))];
  });
  check.equal(formats, [['cheats', []], ['codes', []], ['codes', [
    'both.bin: opened as a codes file; also a valid cheats file (with a name ending in .cheats ' +
    'it opens as one)']]], 'a file of both formats');

  // JSON opens as the file tessapack makes of it; bad JSON gives its line.
  const sampleJson = runNative('tessadump', ['--json', 'sample.cheats'], dir).stdout;
  const fromJson = workshop.open('sample.json', arrayBuffer(Buffer.from(sampleJson)));
  check.bytes(await saved(workshop, fromJson.doc, 'cheats'),
              fs.readFileSync(path.join(examples, 'sample.cheats')), 'JSON opened: saved as cheats');
  fs.writeFileSync(path.join(dir, 'bad.json'), '{"format": "codes", "groups": [{"cheats": []}]}');
  check.equal(workshop.open('bad.json', arrayBuffer(fs.readFileSync(path.join(dir, 'bad.json')))),
              {ok: false, name: 'bad.json', shownName: 'bad.json', format: 'json',
               lines: lines(runNative('tessapack', ['bad.json', 'bad.codes'], dir).stderr)},
              'bad JSON: tessapack\'s line');

  // Names as written beside what they become: every way a name can lose text.
  const cases = [
    // [name units, converted, lost characters, cut at 254 bytes]
    ['plain', 'plain', false, false],
    ['a|b~c', 'a-b-c', true, false],
    ['ー－-', '---', false, false],          // hyphens on purpose: none lost
    ['HP無限', 'HP--', true, false],
    ['A'.repeat(254), 'A'.repeat(254), false, false],
    ['A'.repeat(255), 'A'.repeat(254), false, true],
    ['A'.repeat(253) + 'カ', 'A'.repeat(253), false, true],  // KA would make 255
    ['A'.repeat(300) + '無', 'A'.repeat(254), false, true],  // lost past the cut: not counted
    [[0x41, 0x10000, 0x42], 'A', false, false],           // a unit with low half 0 ends the text
  ];
  const groups = [['cases', cases.map(([n]) => [n, [[1, 2]]])]];
  const {rows} = await convertsLikeNative(workshop, dir, 'names.cheats', cheatsBytes(groups), 'names');
  cases.forEach(([units, converted, lossy, cut], i) => {
    check.equal([rows[i + 1].converted, rows[i + 1].lossy, rows[i + 1].cut], [converted, lossy, cut],
                `name case ${i} (${String(units).slice(0, 20)})`);
  });

  // Past 256 units a name comes as its start, never between the halves of a
  // pair, with its length; the whole is asked for apart.
  const long = [['A'.repeat(255) + '\u{1f600}B', 'A'.repeat(255)], ['A'.repeat(257), 'A'.repeat(256)],
                ['A'.repeat(256), null]];
  const longDoc = await convertsLikeNative(workshop, dir, 'long.cheats',
      cheatsBytes([['g', long.map(([n]) => [n, []])]]), 'long names');
  long.forEach(([name, head], i) => {
    const row = longDoc.rows[i + 1];
    check.equal([row.shownHead, row.length, workshop.fullName(longDoc.doc, i + 1).text],
                [head, name.length, name], `long name ${i}`);
  });

  // A codes file's bytes outside printable ASCII show as tessadump shows
  // them, \xNN, whatever the name's form in its JSON.
  const odd = {format: 'codes', groups: [{name_bytes: '41ff7f80', cheats: [
    {name: 'tab\there', lines: []}, {name_bytes: 'c3a9', lines: []}]}]};
  fs.writeFileSync(path.join(dir, 'odd.json'), JSON.stringify(odd));
  check.equal(runNative('tessapack', ['odd.json', 'odd.codes'], dir).status, 0, 'odd.codes packed');
  const oddDoc = workshop.open('odd.codes', arrayBuffer(fs.readFileSync(path.join(dir, 'odd.codes'))));
  const oddShown = textNames(runNative('tessadump', ['odd.codes'], dir).stdout, null);
  check.equal(workshop.rows(oddDoc.doc, 0, 3).map((r) => r.shown), oddShown,
              'codes names shown as tessadump shows them');
  check.equal(oddShown, ['A\\xff\\x7f\\x80', 'tab\\x09here', '\\xc3\\xa9'], 'tessadump escapes bytes');

  // File names show as the programs print them; a file too large for the page is
  // refused with the page's own line.
  check.equal(workshop.engine.shownFileName('a"b\\c\u202e\n.cheats'), 'a"b\\c\\u202e\\n.cheats',
              'file name shown as the programs print it, what would reorder it escaped');
  check.equal(tooLargeLine('big.cheats', PAGE_LIMIT), null, 'the largest file the page takes');
  check.equal(tooLargeLine('big.cheats', 1.6 * 2 ** 30),
              'big.cheats: 1.6 GiB is more than this page can hold (1 GiB at most); ' +
              'the tessa programs convert files of any size.', 'too large for the page');
}

async function generated(size) {
  const workshop = await loadWorkshop();
  const dir = scratchDir();
  const made = runNative('tessa_make_cheats', [size, 'big.cheats'], dir);
  check.equal(made.status, 0, `tessa_make_cheats ${size}`);
  const bytes = fs.readFileSync(path.join(dir, 'big.cheats'));
  const native = nativeConvert(dir, 'big.cheats', 'big.codes');
  const header = Buffer.from(native.bytes.subarray(8, 20));
  // Opened, saved, closed: the module's memory (which never shrinks) stays
  // what the first round took.
  let memory = 0;
  for (let round = 0; round < 3; round++) {
    const opened = workshop.open('big.cheats', arrayBuffer(bytes));
    check.equal([opened.ok, opened.facts.groups, opened.facts.cheats, opened.facts.lines],
                [true, header.readUInt32LE(0), header.readUInt32LE(4), header.readUInt32LE(8)],
                `${size}: opened, with its totals`);
    if (round === 0) {
      check.bytes(await saved(workshop, opened.doc, 'codes'), native.bytes, `${size}: saved as codes`);
      check.bytes(await saved(workshop, opened.doc, 'cheats'), bytes, `${size}: saved as cheats`);
      memory = workshop.memory();
    } else {
      await saved(workshop, opened.doc, 'codes');
      check.equal(workshop.memory(), memory, `${size}: memory after round ${round + 1}`);
    }
    workshop.close(opened.doc);
  }
  // The converted file checks as tessamend checks it.
  const checked = workshop.open('big.codes', arrayBuffer(native.bytes));
  check.equal(checked.lines, lines(runNative('tessamend', ['big.codes'], dir).stdout),
              `${size}: check of the converted file`);
}

const [mode, size] = process.argv.slice(2);
(mode === 'generated' ? generated(size) : small()).then(() => check.done(), (error) => {
  console.error(error);
  process.exit(1);
});
