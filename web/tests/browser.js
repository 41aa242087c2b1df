// What the tests of the page share: the browser (Chromium, Firefox or
// WebKit), the page opened with a watch on its console and its requests,
// files handed to it, and the files it offers read back.
//
// Chromium and Firefox are driven by puppeteer-core (Firefox over WebDriver
// BiDi), WebKit by webdriver.js; the pages all answer the part of
// puppeteer's Page the tests use.
'use strict';
const fs = require('fs');
const path = require('path');
const {WebKitBrowser} = require('./webdriver.js');

let puppeteer;
try {
  puppeteer = require('puppeteer-core');
} catch (error) {
  console.error('puppeteer-core is missing: run `npm ci` in the source directory');
  process.exit(1);
}

const ENGINES = ['chromium', 'firefox', 'webkit'];

// The engine a test was asked to run in (its argument).
function engineArg(value) {
  if (!ENGINES.includes(value)) {
    console.error(`the engine to test in: ${ENGINES.join(', ')} (not ${value})`);
    process.exit(1);
  }
  return value;
}

// Where each browser puts what its pages download.
const downloadsOf = new WeakMap();

async function launch(engine, dir) {
  const downloads = fs.mkdtempSync(path.join(dir, 'downloads-'));
  let browser;
  if (engine === 'chromium') {
    browser = await puppeteer.launch({
      executablePath: process.env.TESSA_CHROMIUM || '/usr/bin/chromium',
      headless: true,
      userDataDir: fs.mkdtempSync(path.join(dir, 'profile-')),
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
             '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
  } else if (engine === 'firefox') {
    browser = await puppeteer.launch({
      browser: 'firefox',
      executablePath: process.env.TESSA_FIREFOX || '/usr/bin/firefox-esr',
      headless: true,
      userDataDir: fs.mkdtempSync(path.join(dir, 'profile-')),
      extraPrefsFirefox: {
        'browser.download.dir': downloads, 'browser.download.folderList': 2,
        'browser.download.useDownloadDir': true, 'browser.download.alwaysOpenPanel': false,
      },
    });
  } else {
    browser = new WebKitBrowser(dir);
  }
  browser.tessaEngine = engine;
  downloadsOf.set(browser, downloads);
  return browser;
}

// Opens the page at url and waits until it is ready. `problems` collects
// console errors and warnings, page errors, and every request beyond the
// page itself, its own blobs (its worker, its downloads) and data (its empty
// icon, which Firefox reports as a request). The page's
// seesWorkerConsole says whether the worker's console is watched too.
async function openPage(browser, url, check, before) {
  const page = await browser.newPage();
  let problems;
  if (browser.tessaEngine === 'webkit') {
    problems = page.problems;
  } else {
    problems = [];
    page.seesWorkerConsole = true;
    page.on('console', (m) => {
      if (m.type() === 'error' || m.type() === 'warn' || m.type() === 'warning') {
        problems.push(`console ${m.type() === 'warning' ? 'warn' : m.type()}: ${m.text()}`);
      }
    });
    page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
    await page.setRequestInterception(true);
    page.on('request', (request) => {
      const u = request.url();
      if (u === url || u.startsWith('blob:') || u.startsWith('data:')) {
        request.continue();
      } else {
        problems.push(`request: ${u}`);
        request.abort();
      }
    });
    if (browser.tessaEngine === 'chromium') {
      // Downloads the page starts go to a folder of the test's.
      const session = await page.createCDPSession();
      await session.send('Browser.setDownloadBehavior',
                         {behavior: 'allow', downloadPath: downloadsOf.get(browser)});
    }
  }
  page.tessaDownloads = browser.tessaEngine === 'webkit' ? page.downloads : downloadsOf.get(browser);
  if (before) await before(page);
  await page.goto(url);
  await page.waitForFunction(
      () => /^(Ready|This browser)/.test(document.getElementById('status').textContent),
      {timeout: 30000});
  check.equal(await page.$eval('#status', (e) => e.textContent), 'Ready.', `${url}: page starts`);
  return {page, problems};
}

// The bytes behind a blob: URL of the page.
async function fetched(page, href) {
  const base64 = await page.evaluate(async (h) => {
    const bytes = new Uint8Array(await (await fetch(h)).arrayBuffer());
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }, href);
  return Buffer.from(base64, 'base64');
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The file the page offers after a save: its link's name and bytes, and the
// file the browser downloaded by itself, which must be the same. (Where an
// engine downloads nothing by itself, the link is the way: a person clicks
// it; its bytes are what the test reads.)
async function offered(page, check) {
  const [href, name] = await page.$eval('#download', (a) => [a.href, a.download]);
  const bytes = await fetched(page, href);
  const dir = page.tessaDownloads;
  if (dir) {
    // The file of that name (or, where a save before was not read back, of
    // that name with the number a browser adds) that holds those bytes.
    const dot = name.lastIndexOf('.');
    const [stem, ext] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ''];
    const ofName = (f) => f === name || (f.startsWith(stem) && f.endsWith(ext) &&
        /^ ?\(\d+\)$/.test(f.slice(stem.length, f.length - ext.length)));
    const holds = (f) => fs.statSync(path.join(dir, f)).size === bytes.length &&
        fs.readFileSync(path.join(dir, f)).equals(bytes);
    let found = null;
    for (const until = Date.now() + 30000; !found && Date.now() < until; await sleep(50)) {
      found = fs.readdirSync(dir).find((f) => ofName(f) && holds(f)) || null;
    }
    check.equal(found !== null, true, `downloaded as ${name}`);
    // Emptied, so that the next file of a name is not renamed.
    for (const f of fs.readdirSync(dir)) fs.rmSync(path.join(dir, f), {force: true, recursive: true});
  }
  return {name, bytes};
}

// Drops files ([name, bytes]) on the page as a person's drag would.
async function dropFiles(page, files) {
  await page.evaluate((list) => {
    const data = new DataTransfer();
    for (const [name, b64] of list) {
      data.items.add(new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], name));
    }
    const target = document.getElementById('drop');
    for (const type of ['dragenter', 'dragover', 'drop']) {
      target.dispatchEvent(new DragEvent(type, {dataTransfer: data, bubbles: true, cancelable: true}));
    }
  }, files.map(([name, bytes]) => [name, Buffer.from(bytes).toString('base64')]));
}

// The page's worker, as its own script drives it: call(op, ...args).
// Files go in as [name, bytes]; a saved file comes back as its bytes.
function workshopOf(page) {
  return async (op, ...args) => {
    const answer = await page.evaluate(async (o, a) => {
      const args = a.map((x) => (x && x.file ? new File(
          [Uint8Array.from(atob(x.file[1]), (c) => c.charCodeAt(0))], x.file[0]) : x));
      const r = await window.tessaWorkshop.call(o, ...args);
      if (r && r.blob) {
        const bytes = new Uint8Array(await r.blob.arrayBuffer());
        let text = '';
        for (let i = 0; i < bytes.length; i += 0x8000) {
          text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        }
        return {...r, blob: undefined, bytes: btoa(text)};
      }
      return r;
    }, op, args.map((x) => (Array.isArray(x) && x.length === 2 && Buffer.isBuffer(x[1]) ?
        {file: [x[0], x[1].toString('base64')]} : x)));
    if (answer && answer.bytes !== undefined) answer.bytes = Buffer.from(answer.bytes, 'base64');
    return answer;
  };
}

// Waits until the status line says a file was opened or refused, and that
// no request is still on its way to the worker.
async function opened(page, count) {
  await page.waitForFunction((n) =>
    document.querySelectorAll('#tabs .tab').length + document.querySelectorAll('#results section').length >= n &&
        /^(Opened|Failed)/.test(document.getElementById('status').textContent), {timeout: 120000}, count);
  await settled(page);
}

// Waits until the page has no request out to its worker (what it drew is
// what the worker last said).
async function settled(page) {
  await page.waitForFunction(() => window.tessaWorkshop.pending() === 0, {timeout: 120000});
}

module.exports = {engineArg, launch, openPage, fetched, offered, dropFiles, workshopOf, opened, settled};
