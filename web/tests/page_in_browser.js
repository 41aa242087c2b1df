// The built page in a browser (the engine its argument names: chromium,
// firefox or webkit), opened from disk and served: files
// chosen and dropped, saved files equal to the native programs' output, the
// rows and their marks, refused files with the programs' lines, names and
// file names shown escaped, a file too large, long names, a phone-width
// window, no console errors and no request beyond the page itself.
'use strict';
const fs = require('fs');
const http = require('http');
const path = require('path');
const {runNative, scratchDir, cheatsBytes, Check, sourceDir, lines} = require('./support.js');
const {engineArg, launch, openPage, offered, dropFiles, opened, settled} = require('./browser.js');

const check = new Check();
const engine = engineArg(process.argv[2]);
const pagePath = process.env.TESSA_PAGE;
const dir = scratchDir();

function nativeCodes(name, bytes) {
  fs.writeFileSync(path.join(dir, name), bytes);
  const out = name.replace(/\.[^.]*$/, '') + '.codes';
  runNative('tessaport', [name, out], dir);
  runNative('tessamend', [out], dir);
  return fs.readFileSync(path.join(dir, out));
}

// The document on screen: its heading, lines, totals and rows drawn.
function onScreen(page) {
  return page.evaluate(() => ({
    name: document.getElementById('doc-name').textContent,
    lines: document.getElementById('doc-lines').hidden ? '' :
        document.getElementById('doc-lines').textContent,
    totals: document.getElementById('totals').textContent,
    rows: Array.from(document.querySelectorAll('#tree-rows .row'), (r) => ({
      kind: r.classList.contains('group') ? 'group' : r.classList.contains('cheat') ? 'cheat' : 'line',
      written: r.querySelector('.written') ? r.querySelector('.written').textContent : null,
      text: r.textContent,
    })),
  }));
}

// The refused files' sections.
function refused(page) {
  return page.$$eval('#results section', (all) => all.map((s) => ({
    name: s.querySelector('h2').textContent,
    lines: s.querySelector('pre.lines').textContent.split('\n'),
  })));
}

// Saves the document on screen in `format` and reads the file offered.
async function save(page, format) {
  const before = await page.$eval('#download', (a) => a.href);
  await page.click('#save-' + format);
  await page.waitForFunction((h) => document.getElementById('download').href !== h ||
      !document.getElementById('message').hidden, {timeout: 120000}, before);
  return offered(page, check);
}

async function fromDisk(browser) {
  const url = 'file://' + pagePath;
  const {page, problems} = await openPage(browser, url, check);

  // The controls: a labelled input, reached first with the keyboard.
  await page.keyboard.press('Tab');
  check.equal(await page.evaluate(() => [document.activeElement.id,
      document.activeElement.labels.length]), ['files', 1], 'keyboard reaches the labelled input');

  // A file chosen through the input: its rows with their marks, saved as
  // the programs convert it.
  const samplePath = path.join(sourceDir(), 'examples', 'sample.cheats');
  const sample = fs.readFileSync(samplePath);
  const input = await page.$('#files');
  await input.uploadFile(samplePath);
  await opened(page, 1);
  const first = await onScreen(page);
  check.equal([first.name, first.rows.filter((r) => r.kind === 'group').length,
               first.rows.filter((r) => r.kind === 'cheat').length], ['sample.cheats', 4, 9],
              'chosen sample: its rows');
  check.equal(first.rows[1].text.startsWith('▸HP無限 → HP-- lost characters (2 lines)'), true,
              `chosen sample: lossy name marked (${first.rows[1].text})`);
  check.equal(first.totals, '4 groups, 9 cheats, 23 code lines; 6 names lost characters, ' +
              '0 names cut at 254 bytes.', 'chosen sample: totals');
  const saved = await save(page, 'codes');
  check.equal(saved.name, 'sample.codes', 'chosen sample: saved name');
  check.bytes(saved.bytes, nativeCodes('sample.cheats', sample), 'chosen sample: saved bytes');
  await page.screenshot({path: path.join(dir, '..', 'sample.png'), fullPage: true});

  // Dropped: a cut file (the programs' lines, nothing opened) and a valid
  // one at once.
  const cutPath = path.join(sourceDir(), 'tests', 'malformed', 'cheats', 'cut-in-cheat-name.bin');
  const cut = fs.readFileSync(cutPath);
  fs.writeFileSync(path.join(dir, 'cut.cheats'), cut);
  const expected = [...lines(runNative('tessaport', ['cut.cheats', 'cut.codes'], dir).stderr),
                    ...lines(runNative('tessadump', ['--cheats', 'cut.cheats'], dir).stderr)];
  const long = cheatsBytes([['long', [['カ'.repeat(200), [[1, 2]]], ['ok', []]]]]);
  await dropFiles(page, [['cut.cheats', cut], ['long.cheats', long]]);
  await opened(page, 3);
  check.equal(await refused(page), [{name: 'cut.cheats', lines: expected}],
              'dropped cut file: the programs\' lines');
  const dropLong = await onScreen(page);
  check.equal([dropLong.name, dropLong.rows[1].text.includes('cut at 254 bytes')],
              ['long.cheats', true], 'dropped long name: marked as cut');
  check.bytes((await save(page, 'codes')).bytes, nativeCodes('long.cheats', long),
              'dropped long name: saved bytes');

  // Several files chosen at once: a codes file whose checksum is wrong (the
  // tessamend line; saved, the checksum is right) and a large cheats file.
  const codesPath = path.join(sourceDir(), 'examples', 'sample.codes');
  runNative('tessa_make_cheats', ['8M', 'large.cheats'], dir);
  await input.uploadFile(codesPath, path.join(dir, 'large.cheats'));
  await opened(page, 5);
  fs.copyFileSync(codesPath, path.join(dir, 'sample.codes'));
  const amend = runNative('tessamend', ['sample.codes'], dir);
  await page.click('#tabs .tab:nth-child(3)');
  await settled(page);
  const codes = await onScreen(page);
  check.equal([codes.name, codes.lines], ['sample.codes', amend.stdout.trim()],
              'chosen codes file: tessamend\'s line');
  check.bytes((await save(page, 'codes')).bytes, fs.readFileSync(path.join(dir, 'sample.codes')),
              'chosen codes file: saved with its checksum right');
  await page.click('#tabs .tab:nth-child(4)');
  check.bytes((await save(page, 'codes')).bytes,
              nativeCodes('large.cheats', fs.readFileSync(path.join(dir, 'large.cheats'))),
              'large file: saved bytes');
  const nodes = await page.evaluate(() => document.getElementsByTagName('*').length);
  check.equal(nodes < 2000, true, `large file: only the rows on screen exist (${nodes} elements)`);

  // Names that would hide or reorder text (a direction override, zero-width
  // characters, a line separator, invisible characters beyond U+FFFF, halves
  // of no pair, a terminal escape) are shown escaped, as tessadump shows them.
  const tricky = [[0x41, 0x202e, 0x42], [0x200b], [0xfeff, 0x43], [0x2028, 0x44],
                  [0xd834, 0xdd73], [0xdb40, 0xdc41], [0xd800, 0x45], [0xdc00], [0x1b, 0x5b],
                  [0xd83d, 0xde00], [0x46, 0x00ad, 0x47]];
  const names = cheatsBytes([['names', tricky.map((units) => [units, []])]]);
  fs.writeFileSync(path.join(dir, 'names.cheats'), names);
  const dumped = lines(runNative('tessadump', ['names.cheats'], dir).stdout)
      .filter((l) => l.startsWith('  cheat "')).map((l) => l.slice(9, l.lastIndexOf('": ')));
  await dropFiles(page, [['names.cheats', names]]);
  await opened(page, 6);
  const shownNames = (await onScreen(page)).rows.filter((r) => r.kind === 'cheat').map((r) => r.written);
  check.equal(shownNames, dumped, 'names shown escaped as tessadump shows them');
  check.equal([dumped[0], dumped[9]], ['A\\u202eB', '\u{1f600}'],
              'tessadump escapes the override, not an ordinary character beyond U+FFFF');

  // A file's name is a name too: an override in it cannot turn the heading
  // or its tab around.
  await dropFiles(page, [['abc\u202esedoc.cheats', names]]);
  await opened(page, 7);
  check.equal([(await onScreen(page)).name, await page.$eval('#tabs .tab:last-child', (t) => t.textContent)],
              ['abc\\u202esedoc.cheats', 'abc\\u202esedoc.cheats'], 'file name shown escaped');

  // A file larger than the page can hold (sparse on disk, never read): the
  // page's own line, nothing opened.
  const hugePath = path.join(dir, 'huge.cheats');
  fs.closeSync(fs.openSync(hugePath, 'w'));
  fs.truncateSync(hugePath, 1.5 * 2 ** 30);
  await input.uploadFile(hugePath);
  await opened(page, 8);
  check.equal((await refused(page))[1], {name: 'huge.cheats', lines: [
    'huge.cheats: 1.5 GiB is more than this page can hold (1 GiB at most); ' +
    'the tessa programs convert files of any size.']}, 'too large for the page');

  // Long names: shortened to their first 256 units with their length, shown
  // whole or copied on request; names of 400,000 units do not fill the page.
  const longNames = cheatsBytes([['g', ['B', 'C', 'D', 'E'].map((c) => [c.repeat(400000), []])]]);
  fs.writeFileSync(path.join(dir, 'longnames.cheats'), longNames);
  await input.uploadFile(path.join(dir, 'longnames.cheats'));
  await opened(page, 9);
  const longRows = (await onScreen(page)).rows;
  check.equal([longRows[1].written, longRows[1].text.includes('(400,000 characters)')],
              ['B'.repeat(256) + '…', true], 'long name shortened, with its length');
  check.equal(await page.evaluate(() => document.getElementById('doc').textContent.length < 20000), true,
              'long names: the page stays small');
  await page.evaluate(() => {
    window.copied = null;
    navigator.clipboard.writeText = async (t) => { window.copied = t; };
  });
  await page.click('#tree-rows .row:nth-child(2) .written');
  await settled(page);
  await page.waitForFunction(() => !document.getElementById('long-name').hidden);
  await page.click('#copy');
  await page.click('#show-all');
  await page.waitForFunction(() => !document.getElementById('full-name').hidden && window.copied);
  check.equal(await page.evaluate(() => [window.copied.length,
      document.getElementById('full-name').textContent.length]), [400000, 400000],
              'long name: copied and shown whole on request');

  // A file's name shown as the programs print it: quotes and backslashes as
  // they are, in the refusal and in the tab.
  const quoted = 'a"b\\c.cheats';
  fs.writeFileSync(path.join(dir, quoted), Buffer.from('not a cheats file'));
  const refusedLine = runNative('tessaport', [quoted, 'out.codes'], dir).stderr.trim();
  check.equal(refusedLine, 'a"b\\c.cheats: Not a cheats file or invalid', 'tessaport\'s line');
  await dropFiles(page, [[quoted, fs.readFileSync(path.join(dir, quoted))]]);
  await opened(page, 10);
  const quotedRefusal = (await refused(page)).pop();
  check.equal([quotedRefusal.name, quotedRefusal.lines[0]], [quoted, refusedLine],
              'a refused file\'s name: the programs\' line');
  await dropFiles(page, [[quoted, sample]]);
  await opened(page, 11);
  check.equal([(await onScreen(page)).name, await page.$eval('#tabs .tab:last-child', (t) => t.textContent)],
              [quoted, quoted], 'a file\'s name with a quote and a backslash: as it is');

  // A cheats file whose first header word reads '{"ab', under a name that
  // says nothing of its format: not JSON, so read as the programs read it.
  const braced = Buffer.concat([Buffer.from('{"ab'), sample.subarray(4)]);
  fs.writeFileSync(path.join(dir, 'braced.bin'), braced);
  check.equal(runNative('tessadump', ['braced.bin'], dir).status, 0, 'tessadump reads the braced file');
  await dropFiles(page, [['braced.bin', braced]]);
  await opened(page, 12);
  check.equal([(await onScreen(page)).name, (await refused(page)).length], ['braced.bin', 3],
              'a cheats file starting with {" opens as one');
  check.bytes((await save(page, 'codes')).bytes, nativeCodes('braced.bin', braced),
              'the braced file: saved as the programs convert it');

  // A codes name typed with a direction override: the page's message
  // quotes it escaped, as names are shown, and reads in its order.
  await page.click('#tree-rows .row:nth-child(2) .written');
  await settled(page);
  await page.$eval('#codes-name', (field) => {
    field.value = 'x\u202ey';
    field.dispatchEvent(new Event('input', {bubbles: true}));
  });
  await page.waitForFunction(() => /ASCII/.test(document.getElementById('name-preview').textContent));
  check.equal(await page.$eval('#name-preview', (p) => p.textContent),
              'a codes name is ASCII; write "\\u202e" as \\xNN bytes', 'an override in a codes name: escaped');

  // A phone-width window: nothing wider than the screen.
  await page.setViewport({width: 360, height: 740});
  const width = await page.evaluate(() => document.documentElement.scrollWidth);
  check.equal(width <= 360, true, `phone width: page is ${width} px wide`);

  check.equal(problems, [], 'from disk: no console errors, no requests');
  await page.close();
}

// Text files, as tessapack reads them: a pasted list (opened as a cheats
// file, saved as codes as tessapack packs the list as codes), tessadump's
// text of a codes file, and a list tessapack refuses (its line, nothing
// opened). "Save as text" gives tessadump's text of the file saved, as
// <stem>.txt.
async function textFiles(browser) {
  const {page, problems} = await openPage(browser, 'file://' + pagePath, check);
  const list = 'Moon Jump\n0123abcd 00000001\n[Items]\nAll items\n4020c400:63636363\nヘイスト★ 100%\n';
  fs.writeFileSync(path.join(dir, 'list.txt'), list);
  const packed = (input, output) => {
    check.equal(runNative('tessapack', [input, output], dir).stderr, '', `tessapack ${input} ${output}`);
    return fs.readFileSync(path.join(dir, output));
  };
  fs.copyFileSync(path.join(sourceDir(), 'examples', 'sample.codes'), path.join(dir, 'sample.codes'));
  fs.writeFileSync(path.join(dir, 'dump.txt'), runNative('tessadump', ['sample.codes'], dir).stdout);
  const wrong = '0123abcd 00000001\nMoon Jump\n';
  fs.writeFileSync(path.join(dir, 'wrong.txt'), wrong);
  const refusal = lines(runNative('tessapack', ['wrong.txt', 'wrong.codes'], dir).stderr);
  await dropFiles(page, [['list.txt', Buffer.from(list)], ['dump.txt', fs.readFileSync(path.join(dir, 'dump.txt'))],
                         ['wrong.txt', Buffer.from(wrong)]]);
  await opened(page, 3);
  check.equal(await refused(page), [{name: 'wrong.txt', lines: refusal}],
              'a list tessapack refuses: its line, nothing opened');
  await page.click('#tabs .tab:nth-child(1)');
  await settled(page);
  check.equal((await onScreen(page)).totals.startsWith('2 groups, 3 cheats, 2 code lines; 1 name lost'), true,
              'a list opened: its tree');
  check.bytes((await save(page, 'codes')).bytes, packed('list.txt', 'list.codes'), 'a list: saved as codes');
  check.bytes((await save(page, 'cheats')).bytes, packed('list.txt', 'list.cheats'), 'a list: saved as cheats');
  const text = await save(page, 'text');
  check.equal(text.name, 'list.txt', 'saved as text: its name');
  check.bytes(text.bytes, Buffer.from(runNative('tessadump', ['list.cheats'], dir).stdout),
              'saved as text: tessadump\'s text of the cheats file');
  await page.click('#tabs .tab:nth-child(2)');
  await settled(page);
  check.bytes((await save(page, 'codes')).bytes, packed('dump.txt', 'dump.codes'),
              'tessadump\'s text opened: saved as codes');
  check.bytes((await save(page, 'text')).bytes, Buffer.from(runNative('tessadump', ['dump.codes'], dir).stdout),
              'tessadump\'s text opened: saved as text, the same text with the checksum right');
  check.equal(problems, [], 'text files: no console errors, no requests');
  await page.close();
}

async function served(browser) {
  const html = fs.readFileSync(pagePath);
  const server = http.createServer((req, res) => {
    res.writeHead(200, {'Content-Type': 'text/html; charset=utf-8'});
    res.end(html);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}/tessa.html`;
  try {
    const {page, problems} = await openPage(browser, url, check);
    const samplePath = path.join(sourceDir(), 'examples', 'sample.cheats');
    await (await page.$('#files')).uploadFile(samplePath);
    await opened(page, 1);
    check.bytes((await save(page, 'codes')).bytes,
                nativeCodes('sample.cheats', fs.readFileSync(samplePath)), 'served: saved bytes');
    check.equal(problems, [], 'served: no console errors, no requests');
    await page.close();
  } finally {
    server.close();
  }
}

async function main() {
  const browser = await launch(engine, dir);
  try {
    await fromDisk(browser);
    await textFiles(browser);
    await served(browser);
  } finally {
    await browser.close();
  }
}

main().then(() => check.done(), (error) => {
  console.error(error);
  process.exit(1);
});
