// The WebAssembly build against the native programs, byte for byte:
//   node same_as_native.js small            shipped samples, malformed fixtures, names
//   node same_as_native.js generated SIZE   a generated cheats file of SIZE (8M, 100M)
'use strict';
const fs = require('fs');
const path = require('path');
const {loadEngine, runNative, scratchDir, cheatsBytes, Check, sourceDir, lines} =
    require('./support.js');
const {TREE_LIMIT, PAGE_LIMIT, tooLargeLine} = require('../engine.js');

const check = new Check();

// What tessaport then tessamend make of the cheats file `name` in dir.
function nativeConvert(dir, name, codesName) {
  const port = runNative('tessaport', [name, codesName], dir);
  if (port.status !== 0) return {port, bytes: null};
  const amend = runNative('tessamend', [codesName], dir);
  return {port, amend, bytes: fs.readFileSync(path.join(dir, codesName))};
}

// The names of every group and cheat as tessadump's text shows them, in
// file order (what the page shows too).
function textNames(text) {
  return lines(text).filter((l) => /^(group|  cheat) "/.test(l))
      .map((l) => l.slice(l.indexOf('"') + 1, l.lastIndexOf('": ')));
}
// The names of a codes file as tessadump's JSON gives them (converted names
// are plain text).
function jsonNames(json) {
  const tree = JSON.parse(json);
  return tree.groups.flatMap((g) => [g.name, ...g.cheats.map((c) => c.name)]);
}
function treeNames(tree, key) {
  return tree.file.groups.flatMap((g) => [g[key], ...g.cheats.map((c) => c[key])]);
}

// A valid cheats file: the page's download equals the native output, its tree
// says what tessadump says of both files, and tessadump's own output agrees.
function convertsLikeNative(engine, dir, name, bytes, what) {
  fs.writeFileSync(path.join(dir, name), bytes);
  const page = engine.processFile(name, bytes);
  const native = nativeConvert(dir, name, engine.codesName(name));
  check.equal(native.port.status, 0, `${what}: native tessaport accepts it`);
  check.equal([page.ok, page.lines], [true, []], `${what}: page verdict`);
  check.equal(page.download && page.download.name, engine.codesName(name), `${what}: download name`);
  check.bytes(page.download && page.download.bytes, native.bytes, `${what}: codes bytes`);
  const codesName = engine.codesName(name);
  for (const [file, input] of [[name, bytes], [codesName, native.bytes]]) {
    for (const json of [false, true]) {
      const mine = engine.dump(file, input, 0, json);
      const theirs = runNative('tessadump', json ? ['--json', file] : [file], dir);
      check.equal([mine.status, mine.out, mine.err], [theirs.status, theirs.stdout, theirs.stderr],
                  `${what}: tessadump ${json ? '--json ' : ''}${file}`);
    }
  }
  const written = textNames(runNative('tessadump', [name], dir).stdout);
  const converted = jsonNames(runNative('tessadump', ['--json', codesName], dir).stdout);
  check.equal(treeNames(page.tree, 'shown'), written, `${what}: names as written`);
  check.equal(treeNames(page.tree, 'converted'), converted, `${what}: names converted`);
  return page;
}

async function small() {
  const engine = await loadEngine();
  const dir = scratchDir();
  const examples = path.join(sourceDir(), 'examples');

  for (const file of fs.readdirSync(examples).sort()) {
    const bytes = fs.readFileSync(path.join(examples, file));
    if (file.endsWith('.cheats')) {
      convertsLikeNative(engine, dir, file, bytes, file);
    } else if (file.endsWith('.codes')) {
      // Checked as tessamend checks it; the fixed file offered only on a Fix.
      fs.writeFileSync(path.join(dir, file), bytes);
      const page = engine.processFile(file, bytes);
      const amend = runNative('tessamend', [file], dir);
      const fixed = fs.readFileSync(path.join(dir, file));
      check.equal([page.ok, page.lines], [amend.status === 0, lines(amend.stdout)], `${file}: line`);
      check.bytes(page.download ? page.download.bytes : bytes, fixed, `${file}: fixed bytes`);
      check.equal(page.download !== null, amend.stdout.includes('Checksum Fix'),
                  `${file}: download only when fixed`);
      // Checked again, the page's own fix is right.
      const again = engine.processFile(file, fixed);
      check.equal([again.lines, again.download], [lines(runNative('tessamend', [file], dir).stdout),
                  null], `${file}: fixed file checks OK`);
    }
  }

  // Every malformed fixture, under the name the page would be given: the
  // same lines as the programs print, and nothing to download.
  for (const [format, checker] of [['cheats', 'tessaport'], ['codes', 'tessamend']]) {
    const fixtures = path.join(sourceDir(), 'tests', 'malformed', format);
    for (const fixture of fs.readdirSync(fixtures).filter((f) => f.endsWith('.bin')).sort()) {
      const name = fixture.replace(/\.bin$/, '.' + format);
      const bytes = fs.readFileSync(path.join(fixtures, fixture));
      fs.writeFileSync(path.join(dir, name), bytes);
      const page = engine.processFile(name, bytes);
      const program = runNative(checker, format === 'cheats' ? [name, name + '.out'] : [name], dir);
      const dump = runNative('tessadump', ['--' + format, name], dir);
      const expected = [...(program.status !== 0 ? lines(program.stderr) : []),
                        ...(dump.status !== 0 ? lines(dump.stderr) : [])];
      check.equal([page.ok, page.lines, page.download], [false, expected, null],
                  `malformed ${format}/${fixture}`);
    }
  }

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
  const page = convertsLikeNative(engine, dir, 'names.cheats', cheatsBytes(groups), 'names');
  const cheats = page.tree.file.groups[0].cheats;
  cases.forEach(([units, converted, lossy, cut], i) => {
    check.equal([cheats[i].converted, cheats[i].lossy, cheats[i].cut], [converted, lossy, cut],
                `name case ${i} (${String(units).slice(0, 20)})`);
  });
  check.equal([page.tree.lossy_names, page.tree.cut_names],
              [cases.filter((c) => c[2]).length, cases.filter((c) => c[3]).length], 'mark counts');
  // Past 256 units a name also comes shortened, never between the halves of
  // a pair, with its length.
  const long = [['A'.repeat(255) + '\u{1f600}B', 'A'.repeat(255)], ['A'.repeat(257), 'A'.repeat(256)],
                ['A'.repeat(256), undefined]];
  const longPage = convertsLikeNative(engine, dir, 'long.cheats',
      cheatsBytes([['g', long.map(([n]) => [n, []])]]), 'long names');
  longPage.tree.file.groups[0].cheats.forEach((c, i) => {
    check.equal([c.shown_head, c.length], [long[i][1], long[i][0].length], `long name ${i}`);
  });

  // A codes file's bytes outside printable ASCII show as tessadump shows
  // them, \xNN, whatever the name's form in its JSON.
  const odd = {format: 'codes', groups: [{name_bytes: '41ff7f80', cheats: [
    {name: 'tab\there', lines: []}, {name_bytes: 'c3a9', lines: []}]}]};
  fs.writeFileSync(path.join(dir, 'odd.json'), JSON.stringify(odd));
  check.equal(runNative('tessapack', ['odd.json', 'odd.codes'], dir).status, 0, 'odd.codes packed');
  const oddPage = engine.processFile('odd.codes', fs.readFileSync(path.join(dir, 'odd.codes')));
  const oddShown = textNames(runNative('tessadump', ['odd.codes'], dir).stdout);
  check.equal(treeNames(oddPage.tree, 'shown'), oddShown, 'codes names shown as tessadump shows them');
  check.equal(oddShown, ['A\\xff\\x7f\\x80', 'tab\\x09here', '\\xc3\\xa9'], 'tessadump escapes bytes');

  // The names of a file are shown within a budget of units: three names of
  // 600,000 units show two, and the note that more follow.
  const huge = cheatsBytes([['g', [0, 1, 2].map((i) => ['x'.repeat(600000), [[i, i]]])]]);
  const hugePage = engine.processFile('huge.cheats', huge);
  check.equal([hugePage.ok, hugePage.tree.complete, treeNames(hugePage.tree, 'length')],
              [true, false, [1, 600000, 600000]], 'long names: two of three shown');

  // File names as headings show escaped like names; a file too large for the
  // page is refused with the page's own line.
  check.equal(engine.shownName('abc\u202esedoc.cheats'), 'abc\\u202esedoc.cheats', 'file name escaped');
  check.equal(tooLargeLine('big.cheats', PAGE_LIMIT), null, 'the largest file the page takes');
  check.equal(tooLargeLine('big.cheats', 1.6 * 2 ** 30),
              'big.cheats: 1.6 GiB is more than this page can hold (1 GiB at most); ' +
              'the tessa programs convert files of any size.', 'too large for the page');
}

async function generated(size) {
  const engine = await loadEngine();
  const dir = scratchDir();
  const made = runNative('tessa_make_cheats', [size, 'big.cheats'], dir);
  check.equal(made.status, 0, `tessa_make_cheats ${size}`);
  const bytes = fs.readFileSync(path.join(dir, 'big.cheats'));
  const page = engine.processFile('big.cheats', bytes);
  const native = nativeConvert(dir, 'big.cheats', 'big.codes');
  check.equal([page.ok, page.lines], [true, []], `${size}: page verdict`);
  check.bytes(page.download && page.download.bytes, native.bytes, `${size}: codes bytes`);
  // The tree stops at its limit and still counts the whole file.
  const header = Buffer.from(native.bytes.subarray(8, 20));
  const file = page.tree.file;
  check.equal([file.group_count, file.cheat_count, file.line_count],
              [header.readUInt32LE(0), header.readUInt32LE(4), header.readUInt32LE(8)],
              `${size}: totals`);
  check.equal([page.tree.complete, page.tree.shown], [false, TREE_LIMIT], `${size}: tree limit`);
  // The checker on the page agrees with tessamend on the converted file.
  const checked = engine.processFile('big.codes', native.bytes);
  const amend = runNative('tessamend', ['big.codes'], dir);
  check.equal([checked.lines, checked.download], [lines(amend.stdout), null],
              `${size}: check of the converted file`);
  // The module's memory never shrinks, so memory a conversion fails to give
  // back shows as growth: converting the same file again must fit in what the
  // first conversion took.
  const memory = engine.memoryBytes();
  for (let i = 0; i < 3; i++) engine.processFile('big.cheats', bytes);
  check.equal(engine.memoryBytes(), memory, `${size}: memory after converting it again`);
}

const [mode, size] = process.argv.slice(2);
(mode === 'generated' ? generated(size) : small()).then(() => check.done(), (error) => {
  console.error(error);
  process.exit(1);
});
