// A generated 100 MiB cheats file of millions of records, in the page in a
// browser (chromium unless ENGINE names firefox or webkit): opened, scrolled to its last record, searched, one
// cheat renamed, saved as codes. No task on the page's thread may take longer
// than 100 ms meanwhile, and the saved file must be what the programs make
// of the same rename applied to tessadump's JSON. Prints the times and the
// worker's memory.
//   node large_in_browser.js [SIZE [ENGINE]]
//   node large_in_browser.js limits [ENGINE]
// "limits" is a file at the formats' limits instead: 1,024 groups of 32,767
// cheats of one code line each (576 MiB), opened, walked to its last row,
// searched and saved as codes unedited, which must be what tessaport and
// tessamend make of it (its JSON, some gigabytes, is not made).
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const {runNative, scratchDir, Check} = require('./support.js');
const {engineArg, launch, openPage, workshopOf, opened, settled} = require('./browser.js');

const check = new Check();
const dir = scratchDir();
const size = process.argv[2] || '100M';
const engine = engineArg(process.argv[3] || 'chromium');
const NEW_NAME = 'Renamed at the end';

const sha256 = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');

// The peak resident memory of the browser's processes that run pages (the
// page and its worker run in one: Chromium's renderer, Firefox's content
// process, WebKit's web process), in bytes, from Linux's /proc: what holding the
// file cost the page as a whole, its module, scripts and copies included.
// Null where there is no /proc.
function rendererPeak(browser) {
  const children = new Map();
  let entries;
  try {
    entries = fs.readdirSync('/proc').filter((e) => /^\d+$/.test(e));
  } catch (error) {
    return null;
  }
  for (const pid of entries) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const ppid = stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1];
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(pid);
    } catch (error) { /* gone meanwhile */ }
  }
  let peak = null;
  const todo = (engine === 'webkit' ? browser.processes() : [browser.process().pid]).map(String);
  const runsPages = {chromium: /--type=renderer/, firefox: /-contentproc/, webkit: /WebKitWebProcess/}[engine];
  while (todo.length > 0) {
    const pid = todo.pop();
    todo.push(...(children.get(pid) || []));
    try {
      if (!runsPages.test(fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8'))) continue;
      const hwm = /VmHWM:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
      if (hwm) peak = Math.max(peak || 0, Number(hwm[1]) * 1024);
    } catch (error) { /* gone meanwhile */ }
  }
  return peak;
}

// The programs' file for the rename: the JSON's last cheat name replaced
// (found from the end, so that the JSON is never held whole), packed,
// converted and its checksum fixed.
function expectedCodes() {
  const dump = fs.openSync(path.join(dir, 'big.json'), 'w');
  const r = require('child_process').spawnSync(path.join(process.env.TESSA_NATIVE_BIN_DIR,
      'tessadump'), ['--json', 'big.cheats'], {cwd: dir, stdio: ['ignore', dump, 'pipe']});
  fs.closeSync(dump);
  check.equal(r.status, 0, 'tessadump --json');
  const json = path.join(dir, 'big.json');
  const total = fs.statSync(json).size;
  const tailSize = Math.min(total, 4 << 20);
  const tail = Buffer.alloc(tailSize);
  const fd = fs.openSync(json, 'r+');
  fs.readSync(fd, tail, 0, tailSize, total - tailSize);
  const text = tail.toString('latin1');
  const at = text.lastIndexOf('\n          "name');
  const end = text.indexOf('\n', at + 1);
  fs.ftruncateSync(fd, total - tailSize + at);
  fs.closeSync(fd);
  fs.appendFileSync(json, Buffer.concat([Buffer.from(`\n          "name": ${JSON.stringify(NEW_NAME)},`),
                                         tail.subarray(end)]));
  for (const [program, args] of [['tessapack', ['big.json', 'edited.cheats']],
                                 ['tessaport', ['edited.cheats', 'edited.codes']],
                                 ['tessamend', ['edited.codes']]]) {
    const run = runNative(program, args, dir);
    check.equal(run.status, 0, `${program}: ${run.stderr}`);
  }
  return sha256(path.join(dir, 'edited.codes'));
}

// The file at the formats' limits: each group named by its number in letters
// (a to p, one per 4 bits), each cheat by one letter, a to z in turn, and
// holding one line.
function writeLimitsFile(file) {
  const GROUPS = 1024;
  const CHEATS = 32767;
  const fd = fs.openSync(file, 'w');
  const name = (n, into, at) => {
    let k = at;
    do {
      into.writeUInt32LE(0x61 + (n & 15), k);
      k += 4;
      n >>>= 4;
    } while (n !== 0);
    into.writeUInt32LE(0, k);
    return k + 4;
  };
  fs.writeSync(fd, Buffer.alloc(8));
  const block = Buffer.alloc(CHEATS * 18 + 64);
  for (let g = 0; g < GROUPS; g++) {
    let at = name(g, block, 0);
    block.writeUInt16LE(CHEATS, at);
    at += 2;
    for (let c = 0; c < CHEATS; c++) {
      block.writeUInt32LE(0x61 + c % 26, at);
      block.writeUInt32LE(0, at + 4);
      at += 8;
      block.writeUInt16LE(1, at);
      block.writeUInt32LE(g, at + 2);
      block.writeUInt32LE(c, at + 6);
      at += 10;
    }
    fs.writeSync(fd, block, 0, at);
  }
  const end = Buffer.alloc(4, 0xff);
  fs.writeSync(fd, end);
  fs.closeSync(fd);
}

// The programs' codes file of the limits file, unedited.
function limitsCodes() {
  for (const [program, args] of [['tessaport', ['big.cheats', 'plain.codes']],
                                 ['tessamend', ['plain.codes']]]) {
    const run = runNative(program, args, dir);
    check.equal(run.status, 0, `${program}: ${run.stderr}`);
  }
  return sha256(path.join(dir, 'plain.codes'));
}

async function main() {
  const limits = size === 'limits';
  if (limits) {
    writeLimitsFile(path.join(dir, 'big.cheats'));
  } else {
    check.equal(runNative('tessa_make_cheats', ['--shape', 'small', size, 'big.cheats'], dir).status,
                0, `tessa_make_cheats ${size}`);
  }
  const bytes = fs.statSync(path.join(dir, 'big.cheats')).size;
  const browser = await launch(engine, dir);
  const times = {};
  const memory = {};
  const peak = {};
  let totals = '';
  let longest = [];
  // When each step began, in the page's time, to tell which step a long
  // task belongs to.
  const marks = [];
  try {
    const {page, problems} = await openPage(browser, 'file://' + process.env.TESSA_PAGE, check,
        (p) => p.evaluateOnNewDocument(() => {
          // Every task on the page's thread of 50 ms or more.
          window.longTasks = [];
          if (PerformanceObserver.supportedEntryTypes.includes('longtask')) {
            new PerformanceObserver((list) => {
              for (const entry of list.getEntries()) {
                window.longTasks.push([Math.round(entry.startTime), Math.round(entry.duration)]);
              }
            }).observe({type: 'longtask', buffered: true});
          } else {
            // Where the browser does not time tasks (Firefox, WebKit), a
            // timer every 10 ms that comes 50 ms or more late was kept
            // waiting by a task that long.
            let last = performance.now();
            const tick = () => {
              const now = performance.now();
              if (now - last >= 60) window.longTasks.push([Math.round(last), Math.round(now - last - 10)]);
              last = now;
              setTimeout(tick, 10);
            };
            setTimeout(tick, 10);
          }
        }));
    const call = workshopOf(page);
    const mark = async (step) => {
      marks.push([step, Math.round(await page.evaluate(() => performance.now()))]);
    };
    // The page's own start is not counted: only what it does with the file.
    const since = await page.evaluate(() => performance.now());
    peak.start = rendererPeak(browser);
    await mark('open');
    let t0 = Date.now();
    await (await page.$('#files')).uploadFile(path.join(dir, 'big.cheats'));
    await opened(page, 1);
    times.open = Date.now() - t0;
    totals = await page.$eval('#totals', (t) => t.textContent);
    peak.open = rendererPeak(browser);
    memory.open = await call('memory');

    // To the last record, by the keyboard.
    await page.focus('#tree');
    await mark('end');
    t0 = Date.now();
    await page.keyboard.press('End');
    await settled(page);
    times.end = Date.now() - t0;
    const last = await page.$eval('#tree-rows .row.selected', (r) => [r.className, r.textContent]);
    check.equal(last[0].includes('cheat'), true, `the last row is a cheat (${last[1].slice(0, 60)})`);

    // Row by row from there: the tree is so tall that a pixel of scrolling
    // is several rows, and yet each key moves one row (or a page), and the
    // row chosen is drawn and on screen.
    const keys = ['PageUp', 'ArrowUp', 'ArrowUp', 'ArrowUp', 'ArrowUp', 'ArrowUp', 'PageDown',
                  'ArrowDown', 'ArrowDown', 'ArrowDown'];
    const steps = [];
    let before = await page.$eval('#tree-rows .row.selected', (r) => Number(r.dataset.row));
    for (const key of keys) {
      await page.keyboard.press(key);
      await settled(page);
      const at = await page.evaluate(() => {
        const row = document.querySelector('#tree-rows .row.selected');
        const box = document.getElementById('tree').getBoundingClientRect();
        const own = row && row.getBoundingClientRect();
        return row && own.top >= box.top && own.bottom <= box.bottom ? Number(row.dataset.row) : null;
      });
      steps.push(at === null ? null : at - before);
      before = at;
    }
    const pageRows = steps[0] === null ? null : -steps[0];
    check.equal(steps, [-pageRows, -1, -1, -1, -1, -1, pageRows, 1, 1, 1],
                'each key moves the selection by its rows, and it stays on screen');

    // A search for part of its name.
    const query = await page.$eval('#tree-rows .row.selected .converted', (c) => c.textContent.slice(0, 4));
    await mark('search');
    t0 = Date.now();
    await page.type('#search', query);
    await page.waitForFunction(() => /found$/.test(document.getElementById('found').textContent),
                               {timeout: 120000});
    await settled(page);
    times.search = Date.now() - t0;
    const found = await page.$eval('#found', (f) => f.textContent);
    const first = await page.$eval('#tree-rows .row.cheat .converted', (c) => c.textContent);
    check.equal(first.toLowerCase().includes(query.toLowerCase()), true,
                `search "${query}": ${found}, the first cheat's codes name holds it (${first})`);

    // The search cleared, the last cheat renamed from the keyboard (at the
    // limits, the file is saved as it is).
    await mark('rename');
    await page.click('#search', {clickCount: 3});
    await page.keyboard.press('Backspace');
    await page.waitForFunction(() => document.getElementById('found').textContent === '');
    await settled(page);
    await page.focus('#tree');
    await page.keyboard.press('End');
    await settled(page);
    if (!limits) {
      await page.keyboard.press('F2');
      await page.keyboard.down('Control');
      await page.keyboard.press('a');
      await page.keyboard.up('Control');
      await page.keyboard.type(NEW_NAME);
      t0 = Date.now();
      await page.keyboard.press('Enter');
      await settled(page);
      times.rename = Date.now() - t0;
    }

    // Saved as codes: compared by digest, so that 60 MB need not cross over.
    await mark('save');
    t0 = Date.now();
    await page.click('#save-codes');
    await page.waitForFunction(() => !document.getElementById('download').hidden ||
        !document.getElementById('message').hidden, {timeout: 240000});
    times.save = Date.now() - t0;
    // Before the digest below reads the saved file into the page.
    peak.saved = rendererPeak(browser);
    longest = await page.evaluate((t) => window.longTasks.filter(([at]) => at >= t), since);
    const digest = await page.evaluate(async () => {
      const blob = await (await fetch(document.getElementById('download').href)).arrayBuffer();
      return Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', blob)),
                        (b) => b.toString(16).padStart(2, '0')).join('');
    });
    await mark('done');
    memory.saved = await call('memory');
    check.equal(digest, limits ? limitsCodes() : expectedCodes(),
                `${size}: saved as codes, as the programs make it`);
    check.equal(longest.filter(([, ms]) => ms > 100), [], 'no task on the page\'s thread over 100 ms');
    check.equal(problems, [], 'no console errors, no requests');
    await page.close();
  } finally {
    await browser.close();
  }
  const mib = (n) => (n / 2 ** 20).toFixed(1) + ' MiB';
  const ofFile = (n) => `${mib(n)} (${(n / bytes).toFixed(2)}x the file)`;
  console.log(`${size}: ${mib(bytes)}, ${totals} Open ${times.open} ms, to the end ` +
              `${times.end} ms, search ${times.search} ms, ` +
              `${limits ? '' : `rename ${times.rename} ms, `}save as codes ` +
              `${times.save} ms; the worker's module memory: opened ${ofFile(memory.open)}, saved ` +
              `${ofFile(memory.saved)}; the renderer's peak ` +
              `resident memory: before opening ${peak.start === null ? 'unknown' : mib(peak.start)}, ` +
              `opened ${peak.open === null ? 'unknown' : ofFile(peak.open)}, saved ` +
              `${peak.saved === null ? 'unknown' : ofFile(peak.saved)}; page tasks of 50 ms or ` +
              `more [start, ms]: ${JSON.stringify(longest)}; steps began at ${JSON.stringify(marks)}`);
}

main().then(() => check.done(), (error) => {
  console.error(error);
  process.exit(1);
});
