// What the tests of the page in headless Chromium share: the browser, the
// page opened with a watch on its console and its requests, files handed to
// it, and the files it offers read back.
'use strict';
const fs = require('fs');
const path = require('path');

let puppeteer;
try {
  puppeteer = require('puppeteer-core');
} catch (error) {
  console.error('puppeteer-core is missing: run `npm ci` in the source directory');
  process.exit(1);
}

function launch(dir) {
  return puppeteer.launch({
    executablePath: process.env.TESSA_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    userDataDir: fs.mkdtempSync(path.join(dir, 'profile-')),
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

// Opens the page at url and waits until it is ready. `problems` collects
// console errors and warnings, page errors, and every request beyond the
// page itself and its own blobs (its worker, its downloads).
async function openPage(browser, url, check, before) {
  const page = await browser.newPage();
  const problems = [];
  page.on('console', (m) => {
    if (m.type() === 'error' || m.type() === 'warn') problems.push(`console ${m.type()}: ${m.text()}`);
  });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    const u = request.url();
    if (u === url || u.startsWith('blob:')) {
      request.continue();
    } else {
      problems.push(`request: ${u}`);
      request.abort();
    }
  });
  // Downloads the page starts go nowhere; the tests read the links.
  const session = await page.createCDPSession();
  await session.send('Browser.setDownloadBehavior', {behavior: 'deny'}).catch(() => {});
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

module.exports = {launch, openPage, fetched, dropFiles, workshopOf, opened, settled};
