// The built page in headless Chromium, opened from disk and served: files
// chosen and dropped, downloads equal to the native programs' output, the
// tree and its marks, a cut file refused, several files at once, no console
// errors and no request beyond the page itself.
'use strict';
const fs = require('fs');
const http = require('http');
const path = require('path');
const {runNative, scratchDir, cheatsBytes, Check, sourceDir, lines} = require('./support.js');

let puppeteer;
try {
  puppeteer = require('puppeteer-core');
} catch (error) {
  console.error('puppeteer-core is missing: run `npm ci` in the source directory');
  process.exit(1);
}

const check = new Check();
const pagePath = process.env.TESSA_PAGE;
const dir = scratchDir();

function nativeCodes(name, bytes) {
  fs.writeFileSync(path.join(dir, name), bytes);
  const out = name.replace(/\.[^.]*$/, '') + '.codes';
  runNative('tessaport', [name, out], dir);
  runNative('tessamend', [out], dir);
  return fs.readFileSync(path.join(dir, out));
}

async function openPage(browser, url) {
  const page = await browser.newPage();
  const problems = [];
  page.on('console', (m) => {
    if (m.type() === 'error' || m.type() === 'warn') problems.push(`console ${m.type()}: ${m.text()}`);
  });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    const u = request.url();
    // The page itself and the blobs of its own downloads; nothing else.
    if (u === url || u.startsWith('blob:')) {
      request.continue();
    } else {
      problems.push(`request: ${u}`);
      request.abort();
    }
  });
  await page.goto(url);
  await page.waitForFunction(
      () => /^(Ready|This browser)/.test(document.getElementById('status').textContent),
      {timeout: 20000});
  check.equal(await page.$eval('#status', (e) => e.textContent), 'Ready.', `${url}: page starts`);
  return {page, problems};
}

// Waits until the page shows n file sections, then describes each.
async function sections(page, n) {
  await page.waitForFunction((k) => document.querySelectorAll('section.file').length >= k &&
      /^(Done|Failed)/.test(document.getElementById('status').textContent), {timeout: 60000}, n);
  return page.$$eval('section.file', (all) => all.map((s) => {
    const link = s.querySelector('a.download');
    return {
      name: s.querySelector('h2').textContent,
      verdict: s.querySelector('.verdict').textContent,
      lines: s.querySelector('pre.lines') ? s.querySelector('pre.lines').textContent : '',
      download: link ? link.getAttribute('download') : null,
      href: link ? link.href : null,
      groups: s.querySelectorAll('li.group').length,
      cheats: s.querySelectorAll('li.cheat').length,
      summaries: Array.from(s.querySelectorAll('li.cheat > details > summary'),
          (x) => x.textContent),
      written: Array.from(s.querySelectorAll('li.cheat > details > summary > .written'),
          (x) => x.textContent),
      lossy: s.querySelectorAll('.mark.lossy').length,
      cut: s.querySelectorAll('.mark.cut').length,
      totals: s.querySelector('.totals') ? s.querySelector('.totals').textContent : '',
      more: s.querySelector('.more') !== null,
    };
  }));
}

async function downloaded(page, href) {
  const bytes = await page.evaluate(
      async (h) => Array.from(new Uint8Array(await (await fetch(h)).arrayBuffer())), href);
  return Uint8Array.from(bytes);
}

// Drops files (name and bytes) on the page as a person's drag would.
async function dropFiles(page, files) {
  await page.evaluate((list) => {
    const data = new DataTransfer();
    for (const [name, bytes] of list) data.items.add(new File([new Uint8Array(bytes)], name));
    const target = document.getElementById('drop');
    for (const type of ['dragenter', 'dragover', 'drop']) {
      target.dispatchEvent(new DragEvent(type, {dataTransfer: data, bubbles: true, cancelable: true}));
    }
  }, files.map(([name, bytes]) => [name, Array.from(bytes)]));
}

async function fromDisk(browser) {
  const url = 'file://' + pagePath;
  const {page, problems} = await openPage(browser, url);

  // The controls: a labelled input, reached first with the keyboard.
  await page.keyboard.press('Tab');
  check.equal(await page.evaluate(() => [document.activeElement.id,
      document.activeElement.labels.length]), ['files', 1], 'keyboard reaches the labelled input');

  // A file chosen through the input: converted like the programs, tree and marks shown.
  const samplePath = path.join(sourceDir(), 'examples', 'sample.cheats');
  const sample = fs.readFileSync(samplePath);
  const input = await page.$('#files');
  await input.uploadFile(samplePath);
  let [first] = await sections(page, 1);
  check.equal([first.name, first.download, first.groups, first.cheats],
              ['sample.cheats', 'sample.codes', 4, 9], 'chosen sample: link and tree');
  check.bytes(await downloaded(page, first.href), nativeCodes('sample.cheats', sample),
              'chosen sample: downloaded bytes');
  check.equal(first.summaries[0].startsWith('HP無限 → HP-- lost characters'), true,
              `chosen sample: lossy name marked (${first.summaries[0]})`);
  check.equal(first.lossy, 6, 'chosen sample: names that lost characters');
  check.equal(first.totals.startsWith('4 groups, 9 cheats, 23 code lines'), true,
              `chosen sample: totals (${first.totals})`);
  await page.screenshot({path: path.join(dir, '..', 'sample.png'), fullPage: true});

  // Dropped: a cut file (its message, no download) and a valid one at once.
  const cutPath = path.join(sourceDir(), 'tests', 'malformed', 'cheats', 'cut-in-cheat-name.bin');
  const cut = fs.readFileSync(cutPath);
  fs.writeFileSync(path.join(dir, 'cut.cheats'), cut);
  const expected = [...lines(runNative('tessaport', ['cut.cheats', 'cut.codes'], dir).stderr),
                    ...lines(runNative('tessadump', ['--cheats', 'cut.cheats'], dir).stderr)];
  const long = cheatsBytes([['long', [['カ'.repeat(200), [[1, 2]]], ['ok', []]]]]);
  await dropFiles(page, [['cut.cheats', cut], ['long.cheats', long]]);
  const [, dropCut, dropLong] = await sections(page, 3);
  check.equal([dropCut.name, dropCut.download, dropCut.lines.split('\n'), dropCut.groups],
              ['cut.cheats', null, expected, 0], 'dropped cut file: message, no download');
  check.equal([dropLong.download, dropLong.cut, dropLong.lossy], ['long.codes', 1, 0],
              'dropped long name: marked as cut');
  check.bytes(await downloaded(page, dropLong.href), nativeCodes('long.cheats', long),
              'dropped long name: downloaded bytes');

  // Several files chosen at once: a codes file whose checksum is wrong and a
  // large cheats file, whose tree stops early.
  const codesPath = path.join(sourceDir(), 'examples', 'sample.codes');
  runNative('tessa_make_cheats', ['8M', 'large.cheats'], dir);
  await input.uploadFile(codesPath, path.join(dir, 'large.cheats'));
  const [, , , codes, large] = await sections(page, 5);
  fs.copyFileSync(codesPath, path.join(dir, 'sample.codes'));
  const amend = runNative('tessamend', ['sample.codes'], dir);
  check.equal([codes.lines, codes.download], [amend.stdout.trim(), 'sample.codes'],
              'chosen codes file: tessamend line and fixed file');
  check.bytes(await downloaded(page, codes.href), fs.readFileSync(path.join(dir, 'sample.codes')),
              'chosen codes file: fixed bytes');
  check.equal([large.download, large.more], ['large.codes', true], 'large file: link and note');
  check.bytes(await downloaded(page, large.href),
              nativeCodes('large.cheats', fs.readFileSync(path.join(dir, 'large.cheats'))),
              'large file: downloaded bytes');
  const nodes = await page.evaluate(() => document.getElementsByTagName('*').length);
  check.equal(nodes < 20000, true, `large file: the page stays small (${nodes} elements)`);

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
  const [, , , , , dropNames] = await sections(page, 6);
  check.equal(dropNames.written, dumped, 'names shown escaped as tessadump shows them');
  check.equal([dumped[0], dumped[9]], ['A\\u202eB', '\u{1f600}'],
              'tessadump escapes the override, not an ordinary character beyond U+FFFF');

  // A file's name is a name too: an override in it cannot turn the heading
  // around.
  await dropFiles(page, [['abc\u202esedoc.cheats', names]]);
  const [, , , , , , dropOverride] = await sections(page, 7);
  check.equal(dropOverride.name, 'abc\\u202esedoc.cheats', 'heading shows the override escaped');

  // A file larger than the page can hold (sparse on disk, never read): the
  // page's own line, nothing to download.
  const hugePath = path.join(dir, 'huge.cheats');
  fs.closeSync(fs.openSync(hugePath, 'w'));
  fs.truncateSync(hugePath, 1.5 * 2 ** 30);
  await input.uploadFile(hugePath);
  const [, , , , , , , huge] = await sections(page, 8);
  check.equal([huge.verdict, huge.download],
              ['huge.cheats: 1.5 GiB is more than this page can hold (1 GiB at most); ' +
               'the tessa programs convert files of any size.', null], 'too large for the page');

  // Long names: shortened to their first 256 units with their length, shown
  // whole or copied on request; a few very long names do not fill the page.
  const longNames = cheatsBytes([['g', ['B', 'C', 'D', 'E'].map((c) => [c.repeat(400000), []])]]);
  fs.writeFileSync(path.join(dir, 'longnames.cheats'), longNames);
  await input.uploadFile(path.join(dir, 'longnames.cheats'));
  const [, , , , , , , , longFile] = await sections(page, 9);
  check.equal([longFile.written[0], longFile.more], ['B'.repeat(256) + '…', true], 'long name shortened');
  const copied = await page.evaluate(async () => {
    const section = document.querySelectorAll('section.file')[8];
    let text = null;
    navigator.clipboard.writeText = async (t) => { text = t; };
    const cheat = section.querySelector('li.cheat > details > summary');
    cheat.querySelector('button.copy').click();
    await new Promise((resolve) => setTimeout(resolve, 0));
    const before = section.textContent.length;
    cheat.querySelector('button.show-all').click();
    return [text.length, cheat.querySelector('.written').textContent.length,
            cheat.textContent.includes('(400,000 characters)'), before < 20000,
            cheat.parentNode.open];
  });
  check.equal(copied, [400000, 400000, true, true, false],
              'long name: copied and shown whole on request, the page small before');

  // A phone-width window: nothing wider than the screen.
  await page.setViewport({width: 360, height: 740});
  const width = await page.evaluate(() => document.documentElement.scrollWidth);
  check.equal(width <= 360, true, `phone width: page is ${width} px wide`);

  check.equal(problems, [], 'from disk: no console errors, no requests');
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
    const {page, problems} = await openPage(browser, url);
    const samplePath = path.join(sourceDir(), 'examples', 'sample.cheats');
    await (await page.$('#files')).uploadFile(samplePath);
    const [first] = await sections(page, 1);
    check.bytes(await downloaded(page, first.href), nativeCodes('sample.cheats',
                fs.readFileSync(samplePath)), 'served: downloaded bytes');
    check.equal(problems, [], 'served: no console errors, no requests');
    await page.close();
  } finally {
    server.close();
  }
}

async function main() {
  const browser = await puppeteer.launch({
    executablePath: process.env.TESSA_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    userDataDir: fs.mkdtempSync(path.join(dir, 'profile-')),
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  try {
    await fromDisk(browser);
    await served(browser);
  } finally {
    await browser.close();
  }
}

main().then(() => check.done(), (error) => {
  console.error(error);
  process.exit(1);
});
