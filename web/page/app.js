// The page: files chosen or dropped open in the worker's workshop; the open
// file is drawn as a tree of which only the rows on screen exist, and every
// edit, search and save is a request to the worker. This thread only draws
// and takes input.
'use strict';

(function () {
  const $ = (id) => document.getElementById(id);
  const input = $('files');
  const drop = $('drop');
  const status = $('status');
  const results = $('results');
  const tabs = $('tabs');
  const workspace = $('doc');
  const tree = $('tree');
  const spacer = $('tree-spacer');
  const rowsBox = $('tree-rows');
  const message = $('message');

  // Rows are this many pixels high; a tree taller than MAX_HEIGHT pixels is
  // scrolled in proportion (browsers cap an element's height, and a taller
  // scrolled area costs the compositor more on every change).
  const ROW = 26;
  const MAX_HEIGHT = 500000;

  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }
  // 1234567 as "1,234,567" (without the locale machinery, slow to start).
  const grouped = (n) => String(n).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
  const plural = (n, word) => `${grouped(n)} ${word}${n === 1 ? '' : 's'}`;

  // ---- the worker ----

  let worker = null;
  let nextId = 1;
  const pending = new Map();
  let started = null;

  // The worker starts as a few lines that run the text it is sent first:
  // the rest of the worker's script, module included, which this thread
  // thus never has to turn into a blob.
  const BOOT = 'self.onmessage = (event) => { self.onmessage = null; (0, eval)(event.data); };';

  function startWorker() {
    worker = new Worker(URL.createObjectURL(new Blob([BOOT], {type: 'text/javascript'})));
    worker.postMessage($('worker-source').textContent);
    worker.onmessage = (event) => {
      const {id, result, error, outOfMemory, lost} = event.data;
      const call = pending.get(id);
      pending.delete(id);
      if (error !== undefined) {
        const e = new Error(error);
        e.outOfMemory = outOfMemory;
        e.lost = lost;
        e.fromWorker = true;
        call.reject(e);
      } else {
        call.resolve(result);
      }
    };
    started = call('start', []);
    return started;
  }

  function call(op, args, transfer) {
    const id = nextId++;
    return new Promise((resolve, reject) => {
      pending.set(id, {resolve, reject});
      worker.postMessage({id, op, args}, transfer || []);
    });
  }

  // ---- documents ----

  const docs = new Map();  // id -> {id, name, shownName, format, lines, facts, view, ...}
  let current = null;       // the document shown
  let selected = -1;        // its selected row
  let cut = null;           // {doc, row}: a record marked to be moved

  function say(text) {
    status.textContent = text;
  }
  function fail(text) {
    message.textContent = text;
    message.hidden = !text;
  }

  function refuse(shown, lines) {
    const section = element('section', 'file');
    section.append(element('h2', '', shown),
                   element('p', 'verdict bad', 'Not opened: nothing to edit or download.'),
                   element('pre', 'lines', lines.join('\n')));
    results.append(section);
  }

  // A file is read here, a part at a time, and each part handed over
  // (transferred, not copied) to the worker, which writes it into the
  // module's memory: every engine lets a page read the files it was given,
  // while not every one lets a worker started from a blob read a File posted
  // to it (WebKit, from disk). Taking a part's bytes costs this thread time
  // in proportion to its size, so parts are small (2 MiB: a few tens of ms
  // on a slow machine); a few are on their way at once (IN_FLIGHT), so that
  // reading here and storing there overlap, and the file is never held
  // twice beyond them.
  const READ_PART = 2 << 20;
  const IN_FLIGHT = 4;
  async function openFile(file) {
    const begun = await call('openBegin', [file.name, file.size]);
    if (!begun.ok) return begun;
    const storing = [];
    try {
      for (let from = 0; from < file.size; from += READ_PART) {
        const part = await file.slice(from, Math.min(file.size, from + READ_PART)).arrayBuffer();
        if (part.byteLength !== Math.min(READ_PART, file.size - from)) {
          throw new Error('the file changed while it was read');
        }
        if (storing.length >= IN_FLIGHT) await storing.shift();
        storing.push(call('openPart', [begun.token, part], [part]));
      }
      await Promise.all(storing);
    } catch (error) {
      await Promise.allSettled(storing);
      await call('openAbort', [begun.token]).catch(() => {});
      error.shownName = begun.shownName;
      throw error;
    }
    return call('openEnd', [begun.token]);
  }

  // Files are opened one after another.
  let queue = Promise.resolve();
  function handle(files) {
    for (const file of Array.from(files)) {
      queue = queue.then(async () => {
        say(`Opening ${file.name}…`);
        let opened;
        try {
          opened = await openFile(file);
        } catch (error) {
          const shown = error.shownName || file.name;
          refuse(shown, troubleLines(error, shown));
          say(`Failed: ${shown}.`);
          await restartIfLost(error);
          return;
        }
        if (!opened.ok) {
          refuse(opened.shownName, opened.lines);
          say(`Failed: ${opened.shownName}.`);
          return;
        }
        const doc = {id: opened.doc, name: opened.name, shownName: opened.shownName,
                     format: opened.format, lines: opened.lines, facts: opened.facts,
                     view: opened.view, selected: -1, scroll: 0, top: 0, saved: null};
        docs.set(doc.id, doc);
        addTab(doc);
        show(doc);
        say(`Opened ${doc.shownName}.`);
      });
    }
  }

  // What the page says of a request the worker could not do: the page's own
  // line for memory, and whether the open files went with a stopped module.
  function troubleLines(error, name) {
    const lines = [error.outOfMemory ?
        `${name}: there is not enough memory for this in this page; ` +
            'the tessa programs handle files of any size.' :
        `${name}: ${error.message}`];
    if (error.lost && docs.size > 0) {
      lines.push('The page had to start its converter again: the files that were open are closed.');
    }
    return lines;
  }

  // A request about an open file failed: the page's line where the programs'
  // messages go (nothing is offered), and a stopped module replaced.
  async function failed(error, doc) {
    if (error.quiet) return;
    fail(troubleLines(error, doc.shownName).join(' '));
    await restartIfLost(error);
  }

  // A request the worker failed that no caller above catches (opening or
  // closing a row, a name's preview, its whole text): said the same way.
  window.addEventListener('unhandledrejection', (event) => {
    if (!event.reason || !event.reason.fromWorker) return;
    event.preventDefault();
    if (current) failed(event.reason, current); else restartIfLost(event.reason);
  });

  // After a request failed: a worker whose module stopped is replaced by a
  // new one, and the files that were open in it are closed. Any other
  // failure leaves every file and edit as they were.
  async function restartIfLost(error) {
    if (!error.lost) return;
    worker.terminate();
    // What was still asked of it fails too, quietly: the line above says why.
    const gone = new Error('not done: the page had to start its converter again');
    gone.fromWorker = gone.quiet = true;
    for (const waiting of pending.values()) waiting.reject(gone);
    pending.clear();
    for (const doc of Array.from(docs.values())) closeTab(doc);
    await startWorker();
    say('Ready.');
  }

  function addTab(doc) {
    const tab = element('button', 'tab', doc.shownName);
    tab.type = 'button';
    tab.setAttribute('role', 'tab');
    tab.addEventListener('click', () => show(doc));
    doc.tab = tab;
    tabs.append(tab);
    tabs.hidden = false;
    refreshMergeChoices();
  }

  // Closing a file lets go of all the page holds of it: its tab, its saved
  // file and the link to it, and a search still waiting to run on it.
  function closeTab(doc) {
    if (pasting && pasting.doc === doc) closePreview();  // the worker lets go of it with the file
    doc.tab.remove();
    docs.delete(doc.id);
    forgetSave(doc);
    if (searchTimer !== null && searchDoc === doc) {
      clearTimeout(searchTimer);
      searchTimer = null;
    }
    if (current === doc) {
      current = null;
      const next = docs.values().next().value;
      if (next) show(next); else empty();
    }
    tabs.hidden = docs.size === 0;
    refreshMergeChoices();
  }

  // No file open: the controls wait for one. (They are laid out from the
  // start, so that showing the first file costs no more than any other.)
  function empty() {
    workspace.classList.add('empty');
    $('doc-name').textContent = 'No file open';
    $('doc-lines').hidden = true;
    $('totals').textContent = 'Open a file to see its groups, cheats and code lines here.';
    for (const control of workspace.querySelectorAll('button, input, select, textarea')) {
      control.disabled = true;
    }
    spacer.style.height = '0px';
    rowsBox.textContent = '';
    shown = [];
    editorFor(null);
  }

  function refreshMergeChoices() {
    const select = $('merge-from');
    select.textContent = '';
    for (const doc of docs.values()) {
      if (doc === current) continue;
      const option = element('option', '', doc.shownName);
      option.value = String(doc.id);
      select.append(option);
    }
    $('merge').disabled = select.options.length === 0;
  }

  // ---- the document on screen ----

  function show(doc) {
    if (current) {
      current.scroll = tree.scrollTop;
      current.top = topRow;
    }
    if (pasting && pasting.doc !== doc) dropPaste();
    current = doc;
    for (const d of docs.values()) d.tab.setAttribute('aria-selected', String(d === doc));
    if (workspace.classList.contains('empty')) {
      workspace.classList.remove('empty');
      for (const control of workspace.querySelectorAll('button, input, select, textarea')) {
        control.disabled = false;
      }
    }
    $('doc-name').textContent = doc.shownName;
    $('doc-lines').textContent = doc.lines.join('\n');
    $('doc-lines').hidden = doc.lines.length === 0;
    $('codes-name-field').hidden = doc.format !== 'cheats';
    $('search').value = doc.view.query;
    showSave(doc);
    fail('');
    refreshMergeChoices();
    selected = doc.selected;
    topRow = doc.top;
    applyView(doc.view);
    tree.scrollTop = doc.scroll;
    ownScroll = tree.scrollTop;
    topRow = doc.top;
    draw();
  }

  function totalsText(doc) {
    const v = doc.view;
    let text = `${plural(v.groups, 'group')}, ${plural(v.cheats, 'cheat')}, ` +
        plural(v.lines, 'code line');
    if (doc.format === 'cheats') {
      text += `; ${plural(v.lossy, 'name')} lost characters, ` +
          `${plural(v.cut, 'name')} cut at 254 bytes`;
    }
    return text + (v.edited ? ' (edited).' : '.');
  }

  // Takes a new view of the document: its row count, what can be undone,
  // and the row to select.
  function applyView(view) {
    const doc = current;
    doc.view = view;
    if (view.select !== null && view.select !== undefined && view.select >= 0) {
      selected = view.select;
    }
    selected = Math.min(selected, view.rows - 1);
    doc.selected = selected;
    $('totals').textContent = totalsText(doc);
    $('undo').disabled = !view.canUndo;
    $('redo').disabled = !view.canRedo;
    $('found').textContent = view.query ? `${plural(view.rows, 'row')} found` : '';
    spacer.style.height = Math.min(view.rows * ROW, MAX_HEIGHT) + 'px';
    if (selected >= 0) reveal(selected);
  }

  // A tree taller than MAX_HEIGHT is scrolled in proportion, and a pixel
  // of scrolling is then several rows (67 at the formats' limits), more than
  // a scroll position can tell apart. There the first row on screen is kept
  // here: set exactly when the page moves to a row (the keyboard, a
  // search), and worked out from the scroll position only when the person
  // scrolls.
  let topRow = 0;
  let ownScroll = -1;  // the scroll position the page itself set last

  const proportional = () => current.view.rows * ROW > MAX_HEIGHT;
  const visibleRows = () => Math.max(Math.floor(tree.clientHeight / ROW), 1);

  // The first row on screen.
  function firstRow() {
    if (!proportional()) return Math.floor(tree.scrollTop / ROW);
    return Math.max(0, Math.min(topRow, current.view.rows - visibleRows()));
  }
  // The first row on screen for the scroll position, in proportion.
  function rowForScroll() {
    const range = MAX_HEIGHT - tree.clientHeight;
    return Math.round((tree.scrollTop / Math.max(range, 1)) *
                      Math.max(current.view.rows - visibleRows(), 0));
  }
  // Makes `row` the first on screen.
  function scrollTo(row) {
    if (!proportional()) {
      tree.scrollTop = row * ROW;
      return;
    }
    topRow = row;
    tree.scrollTop = (row / Math.max(current.view.rows - visibleRows(), 1)) *
        (MAX_HEIGHT - tree.clientHeight);
    ownScroll = tree.scrollTop;
  }

  function reveal(row) {
    const first = firstRow();
    const visible = visibleRows();
    if (row < first) {
      scrollTo(row);
    } else if (row >= first + visible) {
      scrollTo(row - visible + 1);
    }
  }

  // Draws the rows on screen. Only the latest request is drawn. A row drawn
  // before and unchanged stays as it is; new rows are added a few a frame,
  // so that no frame lays out many names at once (a name's characters may
  // each need a font looked for, which takes a while for a character no
  // font has).
  const CHUNK = 4;
  let drawing = 0;  // the latest draw
  let drawn = 0;    // the latest draw that has ended
  let shown = [];  // the rows drawn: [{row, data}]
  async function draw() {
    const doc = current;
    if (!doc) return;
    const ticket = ++drawing;
    try {
      await drawRows(doc, ticket);
    } finally {
      if (ticket === drawing) drawn = ticket;
    }
  }

  async function drawRows(doc, ticket) {
    const first = firstRow();
    const count = Math.ceil(tree.clientHeight / ROW) + 1;
    let rows;
    try {
      rows = await call('rows', [doc.id, first, count]);
    } catch (error) {
      await failed(error, doc);
      return;
    }
    if (ticket !== drawing || doc !== current) return;
    const top = current.view.rows * ROW <= MAX_HEIGHT ? first * ROW : tree.scrollTop;
    rowsBox.style.transform = `translateY(${top}px)`;
    shown = rows.map((data, i) => ({row: first + i, data}));
    const kept = new Map(Array.from(rowsBox.children, (item) => [item.dataset.key, item]));
    const fresh = [];
    const items = [];  // the row elements, in the rows' order
    shown.forEach(({row, data}, i) => {
      const key = `${row} ${row === selected} ${JSON.stringify(data)}`;
      const item = kept.get(key);
      if (item) {
        kept.delete(key);
        item.style.top = i * ROW + 'px';
        items[i] = item;
      } else {
        fresh.push({key, row, data, i});
      }
    });
    for (const item of kept.values()) item.remove();
    for (let k = 0; k < fresh.length; k += CHUNK) {
      // Each chunk in a frame of its own, the first apart from whatever
      // else changed on the page with the answer.
      await new Promise((resolve) => requestAnimationFrame(resolve));
      if (ticket !== drawing) return;
      for (const {key, row, data, i} of fresh.slice(k, k + CHUNK)) {
        const item = rowElement(row, data);
        item.dataset.key = key;
        item.style.top = i * ROW + 'px';
        rowsBox.append(item);
        items[i] = item;
      }
    }
    // The rows in the document in their order, as a screen reader reads them.
    if (!items.every((item, i) => rowsBox.children[i] === item)) rowsBox.append(...items);
    tree.setAttribute('aria-activedescendant', selected >= first && selected < first + rows.length ?
        'row-' + selected : '');
    editorFor(shown.find((r) => r.row === selected));
    pasteWhere();
  }

  // data: the row as the worker makes it (lineRow and nameRow in
  // web/worker/workshop.js list its fields).
  function rowElement(row, data) {
    const item = element('div', 'row ' + data.kind + (row === selected ? ' selected' : '') +
        (data.edited ? ' edited' : ''));
    item.id = 'row-' + row;
    item.setAttribute('role', 'treeitem');
    item.setAttribute('aria-level', String(data.level));
    item.setAttribute('aria-selected', String(row === selected));
    if (data.expandable) item.setAttribute('aria-expanded', String(data.expanded));
    item.draggable = true;
    item.dataset.row = String(row);
    const toggle = element('span', 'toggle', data.expandable ? (data.expanded ? '▾' : '▸') : '');
    item.append(toggle);
    if (data.kind === 'line') {
      item.append(element('span', 'codeline', data.text));
      return item;
    }
    const name = element('span', 'written', data.shownHead !== null ? data.shownHead + '…' : data.shown);
    item.append(name);
    if (data.shownHead !== null) {
      item.append(element('span', 'long', ` (${grouped(data.length)} characters)`));
    }
    if (data.converted !== null) {
      item.append(element('span', 'arrow', ' → '), element('span', 'converted', data.converted));
      if (data.codesName !== null) item.append(' ', mark('typed', 'typed', 'The codes name was typed'));
      if (data.lossy) {
        item.append(' ', mark('lossy', 'lost characters', 'Characters with no ASCII form became "-"'));
      }
      if (data.cut) {
        item.append(' ', mark('cut', 'cut at 254 bytes',
                              'The converted name was longer than a codes file can hold'));
      }
    }
    const noun = data.kind === 'group' ? 'cheat' : 'line';
    item.append(' ', element('span', 'count', data.count < 0 ? `(no ${noun}s, count ${data.count})` :
        `(${plural(data.count, noun)})`));
    if (data.edited) item.append(' ', mark('changed', 'edited', 'Changed since the file was opened'));
    return item;
  }

  function mark(kind, text, title) {
    const m = element('span', 'mark ' + kind, text);
    m.title = title;
    return m;
  }

  // ---- selection and the keyboard ----

  function select(row) {
    if (!current || current.view.rows === 0) return;
    selected = Math.max(0, Math.min(row, current.view.rows - 1));
    current.selected = selected;
    reveal(selected);
    draw();
  }

  async function toggle(row, open) {
    cut = null;
    applyView(await call('toggle', [current.id, row, open]));
    draw();
  }

  function selectedRow() {
    const found = shown.find((r) => r.row === selected);
    return found ? found.data : null;
  }

  tree.addEventListener('scroll', () => {
    if (current && proportional() && tree.scrollTop !== ownScroll) {
      topRow = rowForScroll();
      ownScroll = -1;
    }
    draw();
  });
  tree.addEventListener('click', (event) => {
    const item = event.target.closest('.row');
    if (!item) return;
    const row = Number(item.dataset.row);
    if (event.target.classList.contains('toggle')) {
      selected = row;
      toggle(row);
    } else {
      select(row);
    }
  });
  tree.addEventListener('dblclick', (event) => {
    const item = event.target.closest('.row');
    if (item) toggle(Number(item.dataset.row));
  });

  tree.addEventListener('keydown', (event) => {
    if (!current) return;
    const page = Math.max(Math.floor(tree.clientHeight / ROW) - 1, 1);
    const data = selectedRow();
    const ctrl = event.ctrlKey || event.metaKey;
    const keys = {
      ArrowDown: () => select(selected + 1),
      ArrowUp: () => select(selected - 1),
      PageDown: () => select(selected + page),
      PageUp: () => select(selected - page),
      Home: () => select(0),
      End: () => select(current.view.rows - 1),
      ArrowRight: () => data && data.expandable && !data.expanded ? toggle(selected, true) :
          select(selected + 1),
      ArrowLeft: () => data && data.expandable && data.expanded ? toggle(selected, false) :
          select(selected - 1),
      Enter: () => focusEditor(),
      F2: () => focusEditor(),
      Delete: () => act('remove'),
      Insert: () => act(data && data.kind === 'line' ? 'addLine' :
                        data && data.kind === 'cheat' ? 'addCheat' : 'addGroup'),
    };
    let run = null;
    if (event.altKey && event.key === 'ArrowUp') run = () => act('move', {by: -1});
    else if (event.altKey && event.key === 'ArrowDown') run = () => act('move', {by: 1});
    else if (ctrl && event.key.toLowerCase() === 'd') run = () => act('duplicate');
    else if (ctrl && event.key.toLowerCase() === 'x') run = () => markCut();
    // Ctrl+V moves what was cut; with nothing cut, the browser's paste
    // event follows (below): cheats from the clipboard.
    else if (ctrl && event.key.toLowerCase() === 'v' && cut) run = () => moveHere();
    else if (!ctrl && !event.altKey) run = keys[event.key];
    if (run) {
      event.preventDefault();
      run();
    }
  });

  // Undo and redo anywhere but in a text field, whose own undo they are.
  document.addEventListener('keydown', (event) => {
    const ctrl = event.ctrlKey || event.metaKey;
    if (!ctrl || !current || event.target.matches('input, textarea')) return;
    const key = event.key.toLowerCase();
    if (key === 'z' && !event.shiftKey) {
      event.preventDefault();
      history('undo');
    } else if ((key === 'z' && event.shiftKey) || key === 'y') {
      event.preventDefault();
      history('redo');
    } else if (key === 'f') {
      event.preventDefault();
      $('search').focus();
    }
  });

  // ---- edits ----

  // An edit is sent to the worker the moment it is asked for, with the
  // document and the row it is about as they are then: the worker answers
  // requests in the order they were sent, so a save (or any request) asked
  // for after an edit sees it, however quickly it follows. The answers are
  // shown here one after another.
  let busy = Promise.resolve();
  function request(doc, op, args) {
    const asked = call(op, args);
    busy = busy.then(async () => {
      const answer = await asked;
      if (doc !== current) {
        // Shown when its tab is chosen again.
        doc.view = answer.view;
        if (answer.view.select !== null && answer.view.select >= 0) doc.selected = answer.view.select;
        return;
      }
      fail(answer.error || '');
      applyView(answer.view);
      await draw();
    }).catch((error) => (docs.has(doc.id) ? failed(error, doc) : undefined));
    return busy;
  }

  function act(action, args = {}) {
    if (!current) return busy;
    // A record marked to move is known by its row, which other edits move.
    if (action !== 'moveTo') cut = null;
    return request(current, 'edit', [current.id, action, {row: selected, ...args}]);
  }

  function history(which) {
    if (!current) return busy;
    cut = null;
    return request(current, which, [current.id]);
  }

  function markCut() {
    if (selected < 0) return;
    cut = {doc: current, row: selected};
    say('Marked to move: choose where and press Ctrl+V (or Move here).');
  }
  function moveHere() {
    if (!cut || cut.doc !== current) {
      fail('Mark a record to move first (Ctrl+X or Cut).');
      return busy;
    }
    const from = cut.row;
    cut = null;
    return act('moveTo', {row: from, toRow: selected, after: true});
  }

  const buttons = {
    undo: () => history('undo'),
    redo: () => history('redo'),
    'add-group': () => act('addGroup'),
    'add-cheat': () => act('addCheat'),
    'add-line': () => act('addLine'),
    duplicate: () => act('duplicate'),
    remove: () => act('remove'),
    up: () => act('move', {by: -1}),
    down: () => act('move', {by: 1}),
    cut: () => markCut(),
    'move-here': () => moveHere(),
    merge: () => act('merge', {other: Number($('merge-from').value)}),
    'save-codes': () => save('codes'),
    'save-cheats': () => save('cheats'),
    'save-json': () => save('json'),
    'save-text': () => save('text'),
    close: async () => {
      const doc = current;
      if (!doc) return;
      closeTab(doc);
      await call('close', [doc.id]).catch((error) => restartIfLost(error));
    },
    'paste-apply': () => pasteLines(),
    'paste-cheats': () => previewPaste($('paste').value, true),
    'paste-add': () => addPaste(),
    'paste-cancel': () => cancelPaste(),
    'show-all': () => fullName().then((full) => {
      $('full-name').textContent = full.shown;
      $('full-name').hidden = false;
    }),
    copy: () => fullName().then((full) => navigator.clipboard.writeText(full.shown)).then(
        () => say('Name copied.'), () => fail('The name could not be copied.')),
  };
  for (const [id, run] of Object.entries(buttons)) $(id).addEventListener('click', () => run());

  // Code lines pasted into the selected cheat; the box is emptied once they
  // are in.
  function pasteLines() {
    return act('pasteLines', {text: $('paste').value}).then(() => {
      if (!message.textContent) return emptyBox();
    });
  }

  // A browser takes time in proportion to a text's lines to take it off the
  // screen when a text box is emptied, all of it at once on this thread (a
  // tenth of a second for 10,000 lines on a slow machine, seconds for a
  // million). So the box is emptied only when it holds fewer lines than
  // that; a longer text stays in it, selected, so that the next paste
  // replaces it.
  const EMPTIED_LINES = 10000;
  function emptyBox() {
    const box = $('paste');
    const text = box.value;
    let lines = 0;
    for (let at = text.indexOf('\n'); at >= 0 && lines < EMPTIED_LINES; at = text.indexOf('\n', at + 1)) {
      lines++;
    }
    if (lines < EMPTIED_LINES) {
      box.value = '';
      return;
    }
    box.setSelectionRange(0, text.length);
    say('Added. The pasted text is still in the box, selected: paste over it.');
  }

  // ---- cheats pasted: read by the worker, previewed, then put in ----

  // The paste on screen: {doc, paste (the worker's id), groups, fromBox}.
  let pasting = null;

  // Reads pasted text as cheats and shows what it understood and every line
  // it could not place; nothing changes until "Add these cheats".
  async function previewPaste(text, fromBox) {
    if (!current) return;
    const doc = current;
    closePreview();
    say('Reading the pasted cheats…');
    let answer;
    try {
      answer = await call('pastePreview', [doc.id, text]);
    } catch (error) {
      await failed(error, doc);
      return;
    }
    if (doc !== current) {
      call('pasteDrop', [doc.id]).catch(() => {});
      return;
    }
    if (!answer.ok) {
      fail(`Pasted text: ${answer.line}`);
      say('Nothing pasted.');
      return;
    }
    fail('');
    pasting = {doc, paste: answer.paste, groups: answer.groups, fromBox,
               first: answer.rows.length > 0 ? answer.rows[0].text : ''};
    const f = answer.facts;
    $('paste-summary').textContent = f.cheats + f.groups === 0 ? 'Nothing in it could be read as cheats.' :
        `Understood: ${plural(f.groups, 'group')}, ${plural(f.cheats, 'cheat')}, ` +
        `${plural(f.lines, 'code line')}` + (answer.unplacedCount > 0 ?
            `; ${plural(answer.unplacedCount, 'line')} could not be placed and will be left out.` : '.');
    const rows = $('paste-rows');
    rows.textContent = '';
    for (const row of answer.rows) {
      const item = element('li', row.kind, row.text);
      if (row.converted !== null && row.converted !== undefined && row.kind !== 'line') {
        item.append(element('span', 'arrow', ' → '), element('span', 'converted', row.converted));
      }
      if (row.kind !== 'line') {
        item.append(' ', element('span', 'count', `(${plural(Math.max(row.count, 0),
                                                           row.kind === 'group' ? 'cheat' : 'line')})`));
      }
      rows.append(item);
    }
    const shownRows = f.groups + f.cheats + f.lines;
    if (shownRows > answer.rows.length) {
      rows.append(element('li', 'more', `… and ${plural(shownRows - answer.rows.length, 'more row')}`));
    }
    const unplaced = $('paste-unplaced');
    unplaced.textContent = '';
    for (const line of answer.unplaced) unplaced.append(element('li', '', line.message));
    if (answer.unplacedCount > answer.unplaced.length) {
      unplaced.append(element('li', '', `… and ${plural(answer.unplacedCount - answer.unplaced.length,
                                                        'more line')}`));
    }
    $('paste-unplaced-box').hidden = answer.unplacedCount === 0;
    $('paste-add').disabled = f.groups === 0;
    pasteWhere();
    $('paste-preview').hidden = false;
    say('Pasted cheats read: see what goes in, then add them or cancel.');
    ($('paste-add').disabled ? $('paste-cancel') : $('paste-add')).focus();
  }

  // Where the paste will go, for the row selected now (the rule of the
  // workshop's edit 'paste').
  function pasteWhere() {
    if (!pasting) return;
    const data = selected >= 0 ? selectedRow() : null;
    $('paste-where').textContent = pasting.groups ?
        (selected >= 0 ? 'As new groups, after the selected group (or the group of the selected row).' :
                         'As new groups, at the end.') :
        selected < 0 ? `As a new group "${pasting.first}", at the end.` :
        data && data.kind === 'group' ? 'At the end of the selected group.' :
        data && data.kind === 'line' ? 'After the cheat of the selected code line.' :
                                       'After the selected cheat.';
  }

  function closePreview() {
    if (!pasting) return;
    pasting = null;
    $('paste-preview').hidden = true;
    $('paste-rows').textContent = '';
    $('paste-unplaced').textContent = '';
  }

  // One edit, sent with the row selected now; the box the text came from
  // is emptied once it is in.
  function addPaste() {
    if (!pasting || pasting.doc !== current) return busy;
    const {paste, fromBox} = pasting;
    closePreview();
    tree.focus();
    return act('paste', {paste}).then(() => {
      if (message.textContent) return;
      say('Pasted cheats added.');
      if (fromBox) return emptyBox();
    });
  }

  // The paste previewed is let go of, in the worker too.
  function dropPaste() {
    if (!pasting) return;
    const {doc} = pasting;
    closePreview();
    call('pasteDrop', [doc.id]).catch((error) => failed(error, doc));
  }

  function cancelPaste() {
    if (!pasting) return;
    dropPaste();
    tree.focus();
    say('Nothing pasted.');
  }

  $('paste-preview').addEventListener('keydown', (event) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      cancelPaste();
    }
  });

  // Text pasted on the tree (Ctrl+V with nothing cut) is read as cheats:
  // the paste event's own data, so no permission is asked for.
  tree.addEventListener('paste', (event) => {
    if (!current) return;
    const text = event.clipboardData ? event.clipboardData.getData('text/plain') : '';
    event.preventDefault();
    if (text.trim() === '') {
      fail('Nothing to paste: copy cheats first, or mark a record to move (Ctrl+X or Cut).');
      return;
    }
    previewPaste(text, false);
  });

  function fullName() {
    return call('fullName', [current.id, selected]);
  }

  // ---- the editor of the selected row ----

  const nameInput = $('name');
  const codesInput = $('codes-name');
  const lineInput = $('line');
  let editing = null;  // the row the editor shows

  function editorFor(entry) {
    const data = entry ? entry.data : null;
    for (const field of $('editor').querySelectorAll('input, button, textarea')) {
      field.disabled = !data;
    }
    if (!data) {
      nameInput.value = codesInput.value = lineInput.value = '';
      $('name-preview').textContent = '';
      $('long-name').hidden = $('full-name').hidden = true;
      editing = null;
      return;
    }
    const isLine = data.kind === 'line';
    $('name-fields').hidden = isLine;
    $('line-field').hidden = !isLine;
    $('full-name').hidden = true;
    $('long-name').hidden = isLine || data.shownHead === null;
    if (editing === entry.row && document.activeElement &&
        document.activeElement.closest('#editor')) {
      return;  // not while it is being typed in
    }
    editing = entry.row;
    if (isLine) {
      lineInput.value = data.text;
      return;
    }
    nameInput.value = data.text !== null ? data.text : '';
    nameInput.placeholder = data.text === null ? 'Long name: type to replace it' : '';
    codesInput.value = data.codesName !== null ? data.codesName : '';
    codesInput.placeholder = data.converted !== null ? data.converted : '';
    preview(data);
  }

  function focusEditor() {
    const data = selectedRow();
    if (!data) return;
    (data.kind === 'line' ? lineInput : nameInput).focus();
  }

  // What the typed name becomes, as the worker says, while it is typed.
  let previewTicket = 0;
  async function preview(data) {
    const ticket = ++previewTicket;
    const facts = await call('nameFacts', [current.format, nameInput.value, codesInput.value]);
    if (ticket !== previewTicket) return;
    const out = $('name-preview');
    out.textContent = '';
    if (facts.error) {
      out.append(element('span', 'bad', facts.error));
      return;
    }
    if (current.format === 'cheats' || (data && data.names === 'cheats')) {
      out.append('Codes name: ', element('span', 'converted', facts.converted));
      if (facts.lossy) out.append(' ', mark('lossy', 'lost characters', ''));
      if (facts.cut) out.append(' ', mark('cut', 'cut at 254 bytes', ''));
    } else {
      out.append('Shown as: ', element('span', 'converted', facts.shown));
    }
  }
  nameInput.addEventListener('input', () => preview(selectedRow()));
  codesInput.addEventListener('input', () => preview(selectedRow()));

  // Both edits are asked for at once, so that nothing asked for after them
  // comes between.
  function applyName() {
    const data = selectedRow();
    if (!data || data.kind === 'line') return busy;
    let done = busy;
    if (nameInput.value !== (data.text === null ? '' : data.text) &&
        !(data.text === null && nameInput.value === '')) {
      done = act('rename', {text: nameInput.value});
    }
    if (current.format === 'cheats' && codesInput.value !== (data.codesName || '')) {
      done = act('codesName', {text: codesInput.value});
    }
    return done;
  }
  $('rename').addEventListener('click', () => applyName());
  $('line-apply').addEventListener('click', () => act('editLine', {text: lineInput.value}));
  for (const field of [nameInput, codesInput, lineInput]) {
    field.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        (field === lineInput ? act('editLine', {text: lineInput.value}) : applyName())
            .then(() => tree.focus());
      } else if (event.key === 'Escape') {
        event.preventDefault();
        editing = null;
        draw();
        tree.focus();
      }
    });
  }

  // ---- search ----

  // A search runs once typing pauses, on the file it was typed for.
  let searchTimer = null;
  let searchDoc = null;
  $('search').addEventListener('input', () => {
    clearTimeout(searchTimer);
    if (!current) return;
    searchDoc = current;
    const query = $('search').value;
    searchTimer = setTimeout(async () => {
      searchTimer = null;
      const doc = searchDoc;
      if (!docs.has(doc.id)) return;
      cut = null;
      const view = await call('search', [doc.id, query]);
      if (doc !== current) {
        doc.view = view;
        return;
      }
      selected = -1;
      applyView(view);
      scrollTo(0);
      draw();
    }, 150);
  });

  // ---- saving ----

  async function save(format) {
    const doc = current;
    say(`Saving ${doc.shownName}…`);
    let answer;
    try {
      answer = await call('save', [doc.id, format]);
    } catch (error) {
      say(`Not saved: ${doc.shownName}.`);
      await failed(error, doc);
      return;
    }
    if (!answer.ok) {
      // The programs' message, tied to its record: nothing is offered, and
      // every edit is kept.
      fail(answer.line);
      applyView(answer.view);
      $('search').value = '';
      await draw();
      say(`Not saved: ${doc.shownName}.`);
      return;
    }
    forgetSave(doc);
    doc.saved = {name: answer.name, href: URL.createObjectURL(answer.blob)};
    if (doc === current) {
      showSave(doc);
      fail('');
      $('download').click();
    }
    say(`Saved ${answer.name} (${plural(answer.size, 'byte')}).`);
  }

  // The link to a document's last saved file, shown with the document.
  function showSave(doc) {
    const link = $('download');
    const saved = doc && doc.saved;
    link.hidden = !saved;
    if (saved) {
      link.textContent = `Download ${saved.name}`;
      link.download = saved.name;
      link.href = saved.href;
    } else {
      link.removeAttribute('href');
      link.removeAttribute('download');
      link.textContent = '';
    }
  }

  // Lets go of a document's saved file: its link no longer serves it.
  function forgetSave(doc) {
    if (!doc.saved) return;
    URL.revokeObjectURL(doc.saved.href);
    doc.saved = null;
    if (current === doc || current === null) showSave(null);
  }

  // ---- dragging rows, and dropping files ----

  let dragged = null;
  tree.addEventListener('dragstart', (event) => {
    const item = event.target.closest('.row');
    if (!item) return;
    dragged = Number(item.dataset.row);
    event.dataTransfer.setData('text/plain', item.textContent);
    event.dataTransfer.effectAllowed = 'move';
  });
  const dropPlace = (event) => {
    const item = event.target.closest && event.target.closest('.row');
    if (!item) return null;
    const box = item.getBoundingClientRect();
    return {row: Number(item.dataset.row), after: event.clientY > box.top + box.height / 2, item};
  };
  tree.addEventListener('dragover', (event) => {
    if (dragged === null) return;
    event.preventDefault();
    event.stopPropagation();
    for (const old of rowsBox.querySelectorAll('.drop-before, .drop-after')) {
      old.classList.remove('drop-before', 'drop-after');
    }
    const place = dropPlace(event);
    if (place) place.item.classList.add(place.after ? 'drop-after' : 'drop-before');
  });
  tree.addEventListener('drop', (event) => {
    if (dragged === null) return;
    event.preventDefault();
    event.stopPropagation();
    const place = dropPlace(event);
    const from = dragged;
    dragged = null;
    if (place && place.row !== from) act('moveTo', {row: from, toRow: place.row, after: place.after});
  });
  tree.addEventListener('dragend', () => { dragged = null; });

  input.addEventListener('change', () => {
    handle(input.files);
    input.value = '';
  });
  // The whole page takes dropped files, so that a file let go a little off
  // target is not opened by the browser instead.
  const carriesFiles = (event) => event.dataTransfer &&
      Array.from(event.dataTransfer.types || []).includes('Files');
  for (const type of ['dragenter', 'dragover']) {
    document.addEventListener(type, (event) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      drop.classList.add('over');
    });
  }
  document.addEventListener('dragleave', (event) => {
    if (event.relatedTarget === null) drop.classList.remove('over');
  });
  document.addEventListener('drop', (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    drop.classList.remove('over');
    started.then(() => handle(event.dataTransfer.files));
  });

  // The worker's requests, for a script that drives the page (its tests).
  window.tessaWorkshop = {call: (op, ...args) => (op === 'open' ? openFile(args[0]) : call(op, args)),
                         pending: () => pending.size + (drawn !== drawing ? 1 : 0)};

  empty();
  startWorker().then(() => {
    input.disabled = false;
    say('Ready.');
  }, (error) => {
    say('This browser cannot run the converter: ' + error.message);
  });
})();
