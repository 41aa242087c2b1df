// What the web tests share: the module as the page loads it, the native
// programs it must agree with, scratch directories and small cheats files
// written by hand.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const {spawnSync} = require('child_process');

function need(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (the web preset's CTest sets it)`);
  return value;
}

const nativeDir = () => need('TESSA_NATIVE_BIN_DIR');
const sourceDir = () => need('TESSA_SOURCE_DIR');

// The engine over a fresh instance of the module.
async function loadEngine() {
  const createTessa = require(need('TESSA_WEB_LOADER'));
  const {tessaEngine} = require(path.join(__dirname, '..', 'worker', 'engine.js'));
  const mod = await createTessa({wasmBinary: fs.readFileSync(need('TESSA_WEB_WASM'))});
  return tessaEngine(mod);
}

// The workshop as the page's worker runs it, over a fresh module.
async function loadWorkshop() {
  const {Workshop} = require(path.join(__dirname, '..', 'worker', 'workshop.js'));
  return new Workshop(await loadEngine());
}

// A Buffer's bytes as an ArrayBuffer of their own, as a file reads.
function arrayBuffer(bytes) {
  return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length);
}

// Runs a native program in dir; a missing program is a failed test, not a skip.
function runNative(program, args, dir) {
  const exe = path.join(nativeDir(), program);
  if (!fs.existsSync(exe)) {
    throw new Error(`${exe} is missing: build the native programs first ` +
                    '(cmake --build --preset web builds them: target tessa_native)');
  }
  const r = spawnSync(exe, args, {cwd: dir, maxBuffer: 1 << 30});
  if (r.error) throw r.error;
  return {status: r.status, stdout: r.stdout.toString(), stderr: r.stderr.toString()};
}

function scratchDir() {
  const base = process.env.TESSA_TEST_TMP || os.tmpdir();
  fs.mkdirSync(base, {recursive: true});
  const dir = fs.mkdtempSync(path.join(base, 'web-'));
  process.on('exit', () => fs.rmSync(dir, {recursive: true, force: true}));
  return dir;
}

// A cheats file from [groupName, [[cheatName, [[word0, word1], ...]], ...]]
// entries. A name is a string (one unit per UTF-16 code unit) or an array of
// 32-bit units; the 0 unit that ends it is added.
function cheatsBytes(groups) {
  const out = [];
  const u16 = (v) => out.push(v & 0xff, (v >>> 8) & 0xff);
  const u32 = (v) => out.push(v & 0xff, (v >>> 8) & 0xff, (v >>> 16) & 0xff, (v >>> 24) & 0xff);
  const name = (n) => {
    const units = typeof n === 'string'
        ? Array.from({length: n.length}, (_, i) => n.charCodeAt(i)) : n;
    for (const unit of units) u32(unit);
    u32(0);
  };
  u32(1);
  u32(0);
  for (const [groupName, cheats] of groups) {
    name(groupName);
    u16(cheats.length);
    for (const [cheatName, lines] of cheats) {
      name(cheatName);
      u16(lines.length);
      for (const [w0, w1] of lines) {
        u32(w0);
        u32(w1);
      }
    }
  }
  u32(0xffffffff);
  return Uint8Array.from(out);
}

// Collects failures so that one run reports every difference.
class Check {
  constructor() {
    this.failures = 0;
  }
  equal(actual, expected, what) {
    const a = JSON.stringify(actual);
    const e = JSON.stringify(expected);
    if (a !== e) {
      this.failures++;
      console.error(`FAIL ${what}\n  expected ${e.slice(0, 400)}\n  actual   ${a.slice(0, 400)}`);
    }
  }
  bytes(actual, expected, what) {
    const same = actual !== null && expected !== null &&
                 Buffer.from(actual).equals(Buffer.from(expected));
    if (!same) {
      this.failures++;
      console.error(`FAIL ${what}: bytes differ (${actual && actual.length} vs ` +
                    `${expected && expected.length})`);
    }
  }
  done() {
    if (this.failures > 0) {
      console.error(`${this.failures} check(s) failed`);
      process.exit(1);
    }
    console.log('all checks passed');
  }
}

const lines = (text) => text.split('\n').filter((l) => l !== '');

module.exports = {loadEngine, loadWorkshop, arrayBuffer, runNative, scratchDir, cheatsBytes, Check,
                  sourceDir, lines};
