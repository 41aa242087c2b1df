// Editing in the page, in a browser (the engine its argument names): the table of edit scripts run
// by the page's worker, each saved in every format and compared byte for
// byte with what the programs make of the same edits applied to tessadump's
// JSON, and each undone to the start; the keyboard alone reaching every
// action; rows dragged; files merged; invalid input and broken limits giving
// the programs' messages with nothing lost; a phone-width window; no console
// errors, no requests; the page's size.
'use strict';
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const {runNative, scratchDir, Check, sourceDir} = require('./support.js');
const {engineArg, launch, openPage, fetched, offered, workshopOf, opened, settled} = require('./browser.js');
const {scripts, inPage, expected, dumpJson, packList, searched} = require('./edits.js');

const check = new Check();
const engine = engineArg(process.argv[2]);
const pagePath = process.env.TESSA_PAGE;
const dir = scratchDir();
const examples = path.join(sourceDir(), 'examples');

// The original of a file the page opened, as saving it unedited must give
// it back: a codes file with its checksum fixed.
function original(name) {
  const bytes = fs.readFileSync(path.join(examples, name));
  if (!name.endsWith('.codes')) return bytes;
  fs.writeFileSync(path.join(dir, 'fixed.codes'), bytes);
  runNative('tessamend', ['fixed.codes'], dir);
  return fs.readFileSync(path.join(dir, 'fixed.codes'));
}

// The totals a document shows, and those the walk of a file opened afresh
// finds.
async function sameTotals(call, doc, file, skipMarks, what) {
  const totals = (v) => [v.groups, v.cheats, v.lines, ...(skipMarks ? [] : [v.lossy, v.cut])];
  const fresh = await call('open', file);
  check.equal(totals(await call('search', doc, '')), totals(fresh.facts), what);
  await call('close', fresh.doc);
}

async function editScripts(page) {
  const call = workshopOf(page);
  for (const script of scripts()) {
    const what = `script "${script.name}"`;
    const bytes = fs.readFileSync(path.join(examples, script.file));
    fs.writeFileSync(path.join(dir, script.file), bytes);
    const format = script.file.endsWith('.codes') ? 'codes' : 'cheats';
    const {doc} = await call('open', [script.file, bytes]);
    let other = null;
    if (script.other) {
      other = (await call('open', ['other-' + script.other,
                                   fs.readFileSync(path.join(examples, script.other))])).doc;
    }
    try {
      for (const step of script.steps) {
        if (step.op === 'merge') {
          step.otherDoc = other;
          step.otherJson = dumpJson(dir, script.other);
        }
        if (step.op === 'pasteList' && !step.fails) {
          step.listJson = packList(dir, step.text, format, step.unplaced);
        }
        await inPage(call, doc, step);
      }
    } catch (error) {
      check.equal(error.message, null, `${what}: its steps`);
      continue;
    }
    const want = expected(dir, script.file, format, script.steps);
    for (const saveAs of ['codes', 'cheats', 'json', 'text']) {
      const saved = await call('save', doc, saveAs);
      check.bytes(saved.ok ? saved.bytes : null, want[saveAs], `${what}: saved as ${saveAs}`);
    }
    // The totals of the edited tree are those of its saved file opened
    // afresh (a codes name typed by hand loses nothing, as a name the
    // converter makes may).
    const typed = script.steps.some((step) => step.op === 'codesName');
    await sameTotals(call, doc, ['saved.' + format, want[format]], typed, `${what}: totals`);
    // Searched: the rows the saved files' names say.
    for (const query of ['hp', 'MP9', 'new', 'te', '無限', 'copy', 'merged', '-', 'forever']) {
      const view = await call('search', doc, query);
      const rows = view.rows > 0 ? await call('rows', doc, 0, view.rows) : [];
      check.equal(rows.map((r) => [r.kind, r.text]), searched(dir, format, want, query),
                  `${what}: search "${query}"`);
    }
    await call('search', doc, '');
    while ((await call('undo', doc)).view.canUndo) { /* back to the start */ }
    const back = await call('save', doc, format);
    check.bytes(back.bytes, original(script.file), `${what}: every edit undone`);
    await sameTotals(call, doc, [script.file, bytes], false, `${what}: totals undone`);
    // And redone, to the same file as before.
    while ((await call('redo', doc)).view.canRedo) { /* forward to the end */ }
    check.bytes((await call('save', doc, format)).bytes, want[format], `${what}: redone`);
    await call('close', doc);
    if (other) await call('close', other);
  }
}

// ---- the page's own controls ----

function rowTexts(page) {
  return page.$$eval('#tree-rows .row', (rows) => rows.map((r) => r.textContent));
}
async function selectedText(page) {
  await settled(page);
  return page.$eval('#tree-rows .row.selected', (r) => r.textContent);
}
async function press(page, ...keys) {
  for (const key of keys) {
    const parts = key.split('+');
    for (const p of parts.slice(0, -1)) await page.keyboard.down(p);
    await page.keyboard.press(parts[parts.length - 1]);
    for (const p of parts.slice(0, -1).reverse()) await page.keyboard.up(p);
    await settled(page);
  }
}
async function saveAs(page, format) {
  const before = await page.$eval('#download', (a) => a.href);
  await page.click('#save-' + format);
  await page.waitForFunction((h) => document.getElementById('download').href !== h ||
      !document.getElementById('message').hidden, {timeout: 60000}, before);
  await settled(page);
  return (await offered(page, check)).bytes;
}

// Keyboard alone: every control is reached with Tab, and a session of edits
// through the tree's keys gives the file the same edits give the programs.
async function keyboard(page) {
  const input = await page.$('#files');
  await input.uploadFile(path.join(examples, 'sample.cheats'));
  await opened(page, 1);
  // With a row chosen, so that its editor's fields are on.
  await page.focus('#tree');
  await press(page, 'ArrowDown');
  // Every control of the page (the file chooser and the files' tabs too),
  // known by its id or else its class and text.
  const reached = new Set();
  for (let i = 0; i < 70; i++) {
    await page.keyboard.press('Tab');
    reached.add(await page.evaluate(() => {
      const e = document.activeElement;
      return e.id || `${e.className}: ${e.textContent}`;
    }));
  }
  const controls = await page.$$eval(
      ':is(button, input, select, textarea, a[href]):not([disabled]), #tree',
      (all) => all.filter((e) => e.offsetParent !== null)
          .map((e) => e.id || `${e.className}: ${e.textContent}`));
  check.equal(controls.filter((id) => !reached.has(id)), [], 'Tab reaches every control');

  await page.focus('#tree');
  // Down to the group's second cheat, F2, a new name, Enter.
  await press(page, 'Home', 'ArrowDown', 'ArrowDown', 'F2');
  check.equal(await page.evaluate(() => document.activeElement.id), 'name', 'F2 opens the name');
  await page.keyboard.down('Control');
  await page.keyboard.press('a');
  await page.keyboard.up('Control');
  await page.keyboard.type('Magic 999');
  await press(page, 'Enter');
  check.equal((await selectedText(page)).startsWith('▸Magic 999 → Magic 999'), true,
              'renamed from the keyboard');
  // Duplicate it and move the copy down; delete the next group's first
  // cheat; add a group after the first, undo that and redo it (twice, by
  // both keys); open the first cheat and change its first line; cut the
  // first group's third cheat and put it into the new group.
  await press(page, 'Control+d', 'Alt+ArrowDown', 'ArrowDown', 'ArrowDown', 'Delete');
  await press(page, 'Home', 'Insert', 'Control+z', 'Control+y', 'Control+z', 'Control+Shift+Z');
  await press(page, 'Home', 'ArrowDown', 'ArrowRight', 'ArrowDown', 'Enter');
  check.equal(await page.evaluate(() => document.activeElement.id), 'line', 'Enter opens a line');
  await page.keyboard.down('Control');
  await page.keyboard.press('a');
  await page.keyboard.up('Control');
  await page.keyboard.type('11111111 22222222');
  await press(page, 'Enter');
  // Rows now: the first group (0), its first cheat open on its two lines
  // (1-3), its three other cheats (4-6), the new group (7).
  await press(page, 'Home', 'ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowDown',
              'Control+x', 'ArrowDown', 'ArrowDown', 'Control+v');
  const steps = [
    {op: 'rename', g: 0, c: 1, text: 'Magic 999'},
    {op: 'duplicate', g: 0, c: 1}, {op: 'move', g: 0, c: 2, by: 1}, {op: 'remove', g: 1, c: 0},
    {op: 'addGroup', g: 0},
    {op: 'editLine', g: 0, c: 0, l: 0, words: [0x11111111, 0x22222222]},
    {op: 'moveCheatInto', g: 0, c: 2, to: {g: 1}},
  ];
  fs.copyFileSync(path.join(examples, 'sample.cheats'), path.join(dir, 'sample.cheats'));
  const want = expected(dir, 'sample.cheats', 'cheats', steps);
  await page.focus('#tree');
  check.bytes(await saveAs(page, 'cheats'), want.cheats, 'keyboard session: saved as cheats');
  check.bytes(await saveAs(page, 'codes'), want.codes, 'keyboard session: saved as codes');
}

// A cheat dragged onto another group's row goes to its end.
async function dragging(page) {
  // From the tree's top, where its second row is the first group's first
  // cheat in every engine (their rows are not all as tall).
  await page.focus('#tree');
  await press(page, 'Home');
  const before = await rowTexts(page);
  await page.evaluate(() => {
    const rows = document.querySelectorAll('#tree-rows .row');
    const from = rows[1];
    const to = Array.from(rows).filter((r) => r.classList.contains('group'))[1];
    const data = new DataTransfer();
    const box = to.getBoundingClientRect();
    const at = {clientX: box.left + 5, clientY: box.top + 2, dataTransfer: data, bubbles: true,
                cancelable: true};
    from.dispatchEvent(new DragEvent('dragstart', at));
    to.dispatchEvent(new DragEvent('dragover', at));
    to.dispatchEvent(new DragEvent('drop', at));
    from.dispatchEvent(new DragEvent('dragend', at));
  });
  await settled(page);
  const after = await rowTexts(page);
  check.equal(after.length === before.length && after[1] !== before[1] &&
              after.includes(before[1]), true, 'a dragged cheat moves');
  await press(page, 'Control+z');
  check.equal(await rowTexts(page), before, 'and the move is undone');
}

// Merging through the controls, and what breaks a limit or is not input.
async function limitsAndMerge(page) {
  await (await page.$('#files')).uploadFile(path.join(examples, 'sample.codes'));
  await opened(page, 2);
  const tabs = await page.$$('#tabs .tab');
  await tabs[0].click();
  await settled(page);
  await page.select('#merge-from', await page.$eval('#merge-from option', (o) => o.value));
  await page.click('#merge');
  await settled(page);
  check.equal((await page.$eval('#totals', (t) => t.textContent)).startsWith('9 groups'), true,
              'merged: the other file\'s groups appended');

  // A codes name over 254 bytes: tessapack's message, tied to its record
  // (selected); nothing offered; the edits kept.
  await page.focus('#tree');
  await press(page, 'Home', 'ArrowDown');
  await page.click('#codes-name', {clickCount: 3});
  await page.keyboard.type('x'.repeat(300));
  await press(page, 'Enter');
  const href = await page.$eval('#download', (a) => a.href);
  await page.click('#save-codes');
  await page.waitForFunction(() => !document.getElementById('message').hidden);
  await settled(page);
  check.equal(await page.$eval('#message', (m) => m.textContent),
              'sample.cheats: groups[0].cheats[0].name_bytes: a codes name holds at most 254 bytes, ' +
              'this one 300', 'broken limit: tessapack\'s message');
  check.equal([await page.$eval('#download', (a) => a.href), (await selectedText(page)).includes('HP無限'),
               await page.$eval('#undo', (b) => b.disabled)], [href, true, false],
              'broken limit: nothing offered, its record selected, the edits kept');
  // More lines than a cheat holds.
  await page.focus('#tree');
  await press(page, 'Home', 'ArrowDown', 'ArrowDown');
  await page.$eval('#paste', (t, text) => { t.value = text; }, '0 1\n'.repeat(32768));
  await page.click('#paste-apply');
  await settled(page);
  await page.click('#save-cheats');
  await page.waitForFunction(() => /more than 32767/.test(document.getElementById('message').textContent));
  await settled(page);
  check.equal(await page.$eval('#message', (m) => m.textContent),
              'sample.cheats: groups[0].cheats[0].lines[32767]: more than 32767 lines in a cheat',
              'broken limit: too many lines');
  // Pasted text that is not code lines: the line that is wrong, nothing added.
  await page.$eval('#paste', (t) => { t.value = '01 02\nnot a line\n'; });
  const totals = await page.$eval('#totals', (t) => t.textContent);
  await page.click('#paste-apply');
  await settled(page);
  check.equal([await page.$eval('#message', (m) => m.textContent),
               await page.$eval('#totals', (t) => t.textContent)],
              ['line 2: "not a line" is not two hexadecimal words', totals], 'bad paste refused');
  // Undone back to the start, the file is what it was.
  for (let i = 0; i < 30 && !(await page.$eval('#undo', (b) => b.disabled)); i++) {
    await page.click('#undo');
    await settled(page);
  }
  check.bytes(await saveAs(page, 'cheats'), original('sample.cheats'), 'everything undone');
}

// Cheats pasted through the page: the box's preview lists what was
// understood and every line that could not be placed, by its number, with
// tessapack's message for the first; Cancel changes nothing; Add is one
// edit, undone by one Ctrl+Z; Ctrl+V on the tree previews the clipboard's
// text and Enter adds it, as tessapack packs that text, after the selected
// cheat.
async function pastedCheats(page) {
  const input = await page.$('#files');
  await input.uploadFile(path.join(examples, 'sample.cheats'));
  await opened(page, 1);
  const totals = () => page.$eval('#totals', (t) => t.textContent);
  const before = await totals();
  const previewed = async () => {
    await page.waitForFunction(() => !document.getElementById('paste-preview').hidden ||
        !document.getElementById('message').hidden);
    await settled(page);
    return page.evaluate(() => ({
      summary: document.getElementById('paste-summary').textContent,
      rows: Array.from(document.querySelectorAll('#paste-rows li'), (li) => li.textContent),
      unplaced: Array.from(document.querySelectorAll('#paste-unplaced li'), (li) => li.textContent),
      focused: document.activeElement.id,
    }));
  };
  const text = 'Moon Jump\n0123abcd 00000001\n\ngroup "G": 1 cheat\n"open\n1 2\nIt\u0001s\nAll items\n' +
      '4020c400:63636363\n';
  fs.writeFileSync(path.join(dir, 'bad.txt'), text);
  const first = runNative('tessapack', ['bad.txt', 'bad.cheats'], dir).stderr.trim();
  await page.focus('#tree');
  await press(page, 'Home', 'ArrowDown');
  await page.$eval('#paste', (t, v) => { t.value = v; }, text);
  await page.click('#paste-cheats');
  const shown = await previewed();
  check.equal([shown.summary, shown.unplaced.map((u) => u.split(',')[0])],
              ['Understood: 1 group, 2 cheats, 2 code lines; 4 lines could not be placed and will ' +
               'be left out.', ['line 4', 'line 5', 'line 6', 'line 7']],
              'paste preview: what was understood, every line not placed by its number');
  check.equal('bad.txt: ' + shown.unplaced[0], first, 'paste preview: tessapack\'s message');
  check.equal([shown.rows, shown.focused],
              [['Cheats → Cheats (2 cheats)', 'Moon Jump → Moon Jump (1 line)', '0123abcd 00000001',
                'All items → All items (1 line)', '4020c400 63636363'], 'paste-add'],
              'paste preview: its rows, and the focus on Add');
  await page.click('#paste-cancel');
  await settled(page);
  check.equal([await page.$eval('#paste-preview', (p) => p.hidden), await totals(),
               await page.$eval('#undo', (b) => b.disabled)], [true, before, true],
              'paste cancelled: nothing changed');
  await page.click('#paste-cheats');
  await previewed();
  await page.click('#paste-add');
  await settled(page);
  check.equal([await totals() !== before, await page.$eval('#paste', (t) => t.value)], [true, ''],
              'paste added, the box emptied');
  await page.focus('#tree');
  await press(page, 'Control+z');
  check.equal([await totals(), await page.$eval('#undo', (b) => b.disabled)], [before, true],
              'paste added: one edit, one undo');

  // Ctrl+V on the tree, with the first cheat selected: the paste event's text.
  const clip = '[Pasted]\nInfinite MP\n2012abd5 000003e7\n';
  await press(page, 'Home', 'ArrowDown');
  await page.keyboard.down('Control');
  await page.keyboard.press('v');  // nothing cut: the browser's paste follows
  await page.keyboard.up('Control');
  // The paste event with the clipboard's text, made in the page: a driver
  // cannot fill the clipboard in every engine, and Firefox gives a paste
  // event made by a script no data of its own (getData answers ''), so the
  // event carries a clipboard that answers with the text.
  await page.$eval('#tree', (tree, t) => {
    const event = new Event('paste', {bubbles: true, cancelable: true});
    Object.defineProperty(event, 'clipboardData', {value: {getData: (type) => (type === 'text/plain' ? t : '')}});
    tree.dispatchEvent(event);
  }, clip);
  check.equal((await previewed()).rows, ['Pasted → Pasted (1 cheat)', 'Infinite MP → Infinite MP (1 line)',
                                         '2012abd5 000003e7'], 'Ctrl+V on the tree: previewed');
  await press(page, 'Enter');
  fs.copyFileSync(path.join(examples, 'sample.cheats'), path.join(dir, 'sample.cheats'));
  const want = expected(dir, 'sample.cheats', 'cheats', [{op: 'pasteList', g: 0, c: 0, groups: true,
      listJson: packList(dir, clip, 'cheats')}]);
  await page.focus('#tree');
  check.bytes(await saveAs(page, 'codes'), want.codes, 'Ctrl+V on the tree: added as tessapack packs it');
  await page.click('#close');
  await settled(page);
}

// Requests in the order they were asked for: a save clicked a few
// milliseconds after two deletes (or in the same task) holds both; an edit
// is about the document and row of the moment its key was pressed, whatever
// tab is chosen before it runs.
async function requestsInOrder(page) {
  const input = await page.$('#files');
  fs.copyFileSync(path.join(examples, 'sample.cheats'), path.join(dir, 'sample.cheats'));
  const twoDeleted = expected(dir, 'sample.cheats', 'cheats',
                              [{op: 'remove', g: 0, c: 0}, {op: 'remove', g: 0, c: 0}]);
  for (const gap of [5, 0]) {
    await input.uploadFile(path.join(examples, 'sample.cheats'));
    await opened(page, 1);
    await page.focus('#tree');
    await press(page, 'Home', 'ArrowDown');
    const before = await page.$eval('#download', (a) => a.href);
    // Delete, Delete, "Save as codes": `gap` ms apart (0: in one task).
    await page.evaluate((ms) => {
      const tree = document.getElementById('tree');
      const steps = [
        () => tree.dispatchEvent(new KeyboardEvent('keydown', {key: 'Delete', bubbles: true})),
        () => tree.dispatchEvent(new KeyboardEvent('keydown', {key: 'Delete', bubbles: true})),
        () => document.getElementById('save-codes').click(),
      ];
      if (ms === 0) {
        for (const step of steps) step();
      } else {
        steps.forEach((step, i) => setTimeout(step, i * ms));
      }
    }, gap);
    await page.waitForFunction((h) => document.getElementById('download').href !== h, {timeout: 60000},
                               before);
    await settled(page);
    check.bytes(await fetched(page, await page.$eval('#download', (a) => a.href)), twoDeleted.codes,
                `save ${gap} ms after two deletes holds both`);
    await page.click('#close');
    await settled(page);
  }

  // The sample twice, A and B; row 6 selected in B; on A, Delete twice on
  // its first cheat, then B's tab, in one task.
  await input.uploadFile(path.join(examples, 'sample.cheats'));
  await opened(page, 1);
  await input.uploadFile(path.join(examples, 'sample.cheats'));
  await opened(page, 2);
  await page.focus('#tree');
  await press(page, 'Home', 'ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowDown',
              'ArrowDown');
  await page.click('#tabs .tab:nth-child(1)');
  await settled(page);
  await page.focus('#tree');
  await press(page, 'Home', 'ArrowDown');
  await page.evaluate(() => {
    const tree = document.getElementById('tree');
    tree.dispatchEvent(new KeyboardEvent('keydown', {key: 'Delete', bubbles: true}));
    tree.dispatchEvent(new KeyboardEvent('keydown', {key: 'Delete', bubbles: true}));
    document.querySelector('#tabs .tab:nth-child(2)').click();
  });
  await settled(page);
  check.bytes(await saveAs(page, 'cheats'), original('sample.cheats'), 'the other tab: unchanged');
  await page.click('#tabs .tab:nth-child(1)');
  await settled(page);
  check.bytes(await saveAs(page, 'cheats'), twoDeleted.cheats,
              'edits asked for before a tab changed: on their own document and rows');
  for (let i = 0; i < 2; i++) {
    await page.click('#close');
    await settled(page);
  }
}

// Closing a file lets go of it: a 16 MiB file opened, saved and closed eight
// times leaves the module's memory where the second round left it, every
// saved file's link stops serving it, and no link is left on screen. A
// search typed just before the last file closes runs on nothing.
async function closeLetsGo(page) {
  check.equal(runNative('tessa_make_cheats', ['--shape', 'small', '16M', 'sixteen.cheats'], dir).status,
              0, 'tessa_make_cheats 16M');
  const input = await page.$('#files');
  // Every object URL the page makes and lets go of, noted as it goes (a
  // revoked URL serves nothing; fetching one would have the engine report
  // the failure as the page's error).
  await page.evaluate(() => {
    window.urlsMade = [];
    window.urlsRevoked = new Set();
    const make = URL.createObjectURL;
    const revoke = URL.revokeObjectURL;
    URL.createObjectURL = (blob) => {
      const url = make(blob);
      window.urlsMade.push(url);
      return url;
    };
    URL.revokeObjectURL = (url) => {
      window.urlsRevoked.add(url);
      revoke(url);
    };
  });
  const links = [];
  const memory = [];
  for (let round = 0; round < 8; round++) {
    await input.uploadFile(path.join(dir, 'sixteen.cheats'));
    await opened(page, 1);
    links.push(await saveAs(page, 'codes').then(() => page.$eval('#download', (a) => a.href)));
    await page.click('#close');
    await settled(page);
    memory.push(await page.evaluate(() => window.tessaWorkshop.call('memory')));
  }
  check.equal(memory.slice(1).every((m) => m === memory[1]), true,
              `open, save, close: the module's memory stays put (${memory.join(', ')})`);
  check.equal(await page.evaluate((hrefs) => [hrefs.every((h) => window.urlsMade.includes(h)),
                                              window.urlsMade.filter((u) => !window.urlsRevoked.has(u))],
                                  links), [true, []],
              'closed files\' saves let go of: every URL made for them revoked');
  check.equal(await page.$eval('#download', (a) => [a.hidden, a.hasAttribute('href')]), [true, false],
              'no download link without a file');

  // Typed, then the last file closed within the search's pause.
  await input.uploadFile(path.join(examples, 'sample.cheats'));
  await opened(page, 1);
  await page.evaluate(() => {
    const search = document.getElementById('search');
    search.value = 'hp';
    search.dispatchEvent(new Event('input', {bubbles: true}));
    document.getElementById('close').click();
  });
  await new Promise((resolve) => setTimeout(resolve, 300));
  await settled(page);
}

// A large paste keeps the page's thread free: no task over 100 ms while
// 100,000 lines go in (the best of three tries: the bound is the page's, not
// a busy machine's).
async function largePaste(page) {
  const input = await page.$('#files');
  await input.uploadFile(path.join(examples, 'sample.cheats'));
  await opened(page, 1);
  const tries = [];
  for (let i = 0; i < 3 && !tries.some((ms) => ms <= 100); i++) {
    await page.focus('#tree');
    await press(page, 'Home', 'ArrowDown');
    tries.push(await pasteTask(page));
  }
  check.equal(tries.some((ms) => ms <= 100), true,
              `large paste: longest task ${tries.map(Math.round).join(', ')} ms`);
  // The text stays in the box, selected, for the next paste to replace.
  check.equal(await page.$eval('#paste', (t) => [t.value.length, t.selectionStart, t.selectionEnd]),
              [400000, 0, 400000], 'large paste: kept in the box, selected');
  check.equal((await page.$eval('#totals', (t) => t.textContent)).startsWith(
      `4 groups, 9 cheats, ${(23 + 100000 * tries.length).toLocaleString('en-US')} code lines`),
              true, 'large paste: the lines are in');
  await page.click('#close');
  await settled(page);
}

// Pastes 100,000 lines; the longest stretch the page's thread then went
// without running a task, in ms.
async function pasteTask(page) {
  await page.$eval('#paste', (t, text) => {
    t.value = text;
    t.dispatchEvent(new Event('input', {bubbles: true}));
  }, '0 1\n'.repeat(100000));
  // Drawn, as a person's paste would be, before it is added.
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 50))));
  return page.evaluate(async () => {
    // The longest stretch the page's thread went without running a task.
    let longest = 0;
    let last = performance.now();
    let running = true;
    const tick = () => {
      const now = performance.now();
      longest = Math.max(longest, now - last);
      last = now;
      if (running) setTimeout(tick, 0);
    };
    setTimeout(tick, 0);
    await new Promise((resolve) => setTimeout(resolve, 50));
    document.getElementById('status').textContent = '';  // the last try's line
    document.getElementById('paste-apply').click();
    while (window.tessaWorkshop.pending() > 0 ||
           !/^Added/.test(document.getElementById('status').textContent)) {
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
    running = false;
    return longest;
  });
}

// The module's memory held to 32 MiB for one page: its worker's script is
// run after a few lines that make growing past that fail, as a browser that
// has no more to give fails it.
function capMemory(page) {
  return page.evaluateOnNewDocument(() => {
    const Real = window.Worker;
    window.Worker = class extends Real {
      constructor(...args) {
        super(...args);
        const post = this.postMessage.bind(this);
        let first = true;
        this.postMessage = (message, transfer) => {
          if (first && typeof message === 'string') {
            first = false;
            message = `{
              const grow = WebAssembly.Memory.prototype.grow;
              WebAssembly.Memory.prototype.grow = function (pages) {
                if (this.buffer.byteLength + pages * 65536 > 32 * 2 ** 20) throw new RangeError('held');
                return grow.call(this, pages);
              };
            }\n` + message;
          }
          return post(message, transfer || []);
        };
      }
    };
  });
}

// Out of memory: a file with no room in the module is refused with the
// page's line, and the file open before keeps its edits and still saves. A
// save the module stops in (out of memory deep inside it) starts the
// converter again, says that the open files were closed, and the page goes
// on working.
async function outOfMemory(browser) {
  const {page, problems} = await openPage(browser, 'file://' + pagePath, check, capMemory);
  const input = await page.$('#files');
  await input.uploadFile(path.join(examples, 'sample.cheats'));
  await opened(page, 1);
  await page.focus('#tree');
  await press(page, 'Home', 'ArrowDown', 'ArrowDown', 'F2');
  await page.keyboard.down('Control');
  await page.keyboard.press('a');
  await page.keyboard.up('Control');
  await page.keyboard.type('Kept');
  await press(page, 'Enter');
  fs.writeFileSync(path.join(dir, 'roomless.cheats'), Buffer.alloc(40 << 20));
  await input.uploadFile(path.join(dir, 'roomless.cheats'));
  await opened(page, 2);
  check.equal(await page.$$eval('#results section', (all) => all.map((s) => s.textContent)),
              ['roomless.cheatsNot opened: nothing to edit or download.roomless.cheats: there is ' +
               'not enough memory for this in this page; the tessa programs handle files of any size.'],
              'no room for a file: the page\'s line');
  fs.copyFileSync(path.join(examples, 'sample.cheats'), path.join(dir, 'sample.cheats'));
  const want = expected(dir, 'sample.cheats', 'cheats', [{op: 'rename', g: 0, c: 1, text: 'Kept'}]);
  check.equal([await page.$$eval('#tabs .tab', (t) => t.length),
               await page.$eval('#undo', (b) => b.disabled)], [1, false],
              'no room for a file: the open file and its edits kept');
  check.bytes(await saveAs(page, 'cheats'), want.cheats, 'no room for a file: the edits still save');

  // Saved as JSON, a file of 8 MiB outgrows the 32 MiB.
  check.equal(runNative('tessa_make_cheats', ['--shape', 'small', '8M', 'mid.cheats'], dir).status, 0,
              'tessa_make_cheats 8M');
  await input.uploadFile(path.join(dir, 'mid.cheats'));
  await opened(page, 3);
  await page.click('#save-json');
  await page.waitForFunction(() => document.querySelectorAll('#tabs .tab').length === 0 &&
      /^Ready/.test(document.getElementById('status').textContent), {timeout: 60000});
  check.equal(await page.$eval('#message', (m) => m.textContent),
              'mid.cheats: there is not enough memory for this in this page; the tessa programs ' +
              'handle files of any size. The page had to start its converter again: the files ' +
              'that were open are closed.', 'a stopped module: said');
  await input.uploadFile(path.join(examples, 'sample.cheats'));
  await opened(page, 2);
  check.bytes(await saveAs(page, 'cheats'), original('sample.cheats'), 'a stopped module: a new one works');
  // The module's runtime says it stopped on the worker's console (where the
  // engine's driver shows a worker's console); nothing else.
  check.equal(problems, page.seesWorkerConsole ? ['console warn: Aborted()'] : [],
              'out of memory: the console, no requests');
  await page.close();
}

async function main() {
  const browser = await launch(engine, dir);
  try {
    const {page, problems} = await openPage(browser, 'file://' + pagePath, check);
    await editScripts(page);
    await pastedCheats(page);
    await requestsInOrder(page);
    await closeLetsGo(page);
    await largePaste(page);
    await keyboard(page);
    await dragging(page);
    await limitsAndMerge(page);
    await outOfMemory(browser);
    await page.setViewport({width: 360, height: 740});
    const width = await page.evaluate(() => document.documentElement.scrollWidth);
    check.equal(width <= 360, true, `phone width: page is ${width} px wide`);
    check.equal(problems, [], 'no console errors, no requests');
    await page.close();
  } finally {
    await browser.close();
  }
  const gzipped = zlib.gzipSync(fs.readFileSync(pagePath), {level: 9}).length;
  check.equal(gzipped < 300 * 1024, true, `the page is ${gzipped} bytes gzipped`);
}

main().then(() => check.done(), (error) => {
  console.error(error);
  process.exit(1);
});
