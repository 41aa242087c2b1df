// The page: files chosen or dropped go through the engine one after another;
// each gets a section with the programs' verdict, its download and its tree.
'use strict';

(function () {
  const input = document.getElementById('files');
  const drop = document.getElementById('drop');
  const status = document.getElementById('status');
  const results = document.getElementById('results');
  let engine = null;
  let queue = Promise.resolve();

  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function plural(n, word) {
    return n + ' ' + word + (n === 1 ? '' : 's');
  }

  // A name as tessadump shows it (record.shown: every character that would
  // hide or reorder text escaped). A long one shows its start, its length,
  // and buttons to show or copy the whole.
  function nameText(record) {
    const written = element('span', 'written', record.shown_head || record.shown);
    if (!record.shown_head) return [written];
    written.append('…');
    const more = element('span', 'long');
    const all = element('button', 'show-all', 'Show all');
    const copy = element('button', 'copy', 'Copy');
    all.type = copy.type = 'button';
    all.addEventListener('click', (event) => {
      event.preventDefault();  // not a click on the summary around it
      written.textContent = record.shown;
      all.remove();
    });
    copy.addEventListener('click', (event) => {
      event.preventDefault();
      navigator.clipboard.writeText(record.shown).then(
          () => { copy.textContent = 'Copied'; },
          () => { copy.textContent = 'Copy failed'; });
    });
    more.append(` (${record.length.toLocaleString('en')} characters) `, all, ' ', copy);
    return [written, more];
  }

  function nameLabel(format, record, noun, count) {
    const summary = element('summary');
    summary.append(...nameText(record));
    if (format === 'cheats') {
      summary.append(element('span', 'arrow', ' → '), element('span', 'converted', record.converted));
      if (record.lossy) {
        const mark = element('span', 'mark lossy', 'lost characters');
        mark.title = 'Characters with no ASCII form became "-"';
        summary.append(' ', mark);
      }
      if (record.cut) {
        const mark = element('span', 'mark cut', 'cut at 254 bytes');
        mark.title = 'The converted name was longer than a codes file can hold';
        summary.append(' ', mark);
      }
    }
    summary.append(' ', element('span', 'count',
        count < 0 ? `(no ${noun}s, count ${count})` : `(${plural(count, noun)})`));
    return summary;
  }

  function renderTree(tree) {
    const file = tree.file;
    const box = element('div', 'treebox');
    let totals = `${plural(file.group_count, 'group')}, ${plural(file.cheat_count, 'cheat')}, ` +
        `${plural(file.line_count, 'code line')}`;
    if (file.format === 'cheats') {
      totals += `; ${plural(tree.lossy_names, 'name')} lost characters, ` +
          `${plural(tree.cut_names, 'name')} cut at 254 bytes`;
    }
    box.append(element('p', 'totals', totals + '.'));
    // Small trees open whole; large ones open only their groups.
    const open = tree.complete && tree.shown <= 300;
    const list = element('ul', 'tree');
    for (const group of file.groups) {
      const item = element('li', 'group');
      const details = element('details');
      details.open = true;
      details.append(nameLabel(file.format, group, 'cheat', group.cheat_count));
      const cheats = element('ul');
      for (const cheat of group.cheats) {
        const cheatItem = element('li', 'cheat');
        const cheatDetails = element('details');
        cheatDetails.open = open;
        cheatDetails.append(nameLabel(file.format, cheat, 'line', cheat.line_count));
        if (cheat.lines.length > 0) {
          cheatDetails.append(element('div', 'codelines', cheat.lines.join('\n')));
        }
        cheatItem.append(cheatDetails);
        cheats.append(cheatItem);
      }
      details.append(cheats);
      item.append(details);
      list.append(item);
    }
    box.append(list);
    if (!tree.complete) {
      box.append(element('p', 'more',
          `Showing the first ${tree.shown} groups, cheats and code lines; ` +
          'the totals above count the whole file.'));
    }
    return box;
  }

  function render(file) {
    const section = element('section', 'file');
    section.append(element('h2', '', file.shownName));
    let verdict;
    if (!file.ok) {
      verdict = 'Not a valid ' + file.format + ' file. Nothing to download.';
    } else if (file.format === 'cheats') {
      verdict = 'Converted, checksum fixed.';
    } else if (file.download) {
      verdict = 'The checksum is wrong; the fixed file is below.';
    } else {
      verdict = 'The checksum is right.';
    }
    section.append(element('p', 'verdict ' + (file.ok ? 'ok' : 'bad'), verdict));
    if (file.lines.length > 0) {
      section.append(element('pre', 'lines', file.lines.join('\n')));
    }
    if (file.download) {
      const link = element('a', 'download', 'Download ' + file.download.name);
      link.download = file.download.name;
      link.href = URL.createObjectURL(
          new Blob([file.download.bytes], {type: 'application/octet-stream'}));
      section.append(link);
    }
    if (file.tree) section.append(renderTree(file.tree));
    results.append(section);
  }

  function refuse(shown, line) {
    const section = element('section', 'file');
    section.append(element('h2', '', shown), element('p', 'verdict bad', line));
    results.append(section);
    status.textContent = `Failed: ${shown}.`;
  }

  // Files are handled one at a time, each after the page has had a chance to
  // show the previous one.
  function handle(files) {
    for (const f of Array.from(files)) {
      queue = queue.then(async () => {
        const shown = engine.shownName(f.name);
        const tooLarge = tooLargeLine(shown, f.size);
        if (tooLarge) {
          refuse(shown, tooLarge);
          return;
        }
        status.textContent = `Working on ${shown}…`;
        await new Promise((resolve) => setTimeout(resolve, 0));
        let bytes;
        try {
          bytes = new Uint8Array(await f.arrayBuffer());
        } catch (error) {
          refuse(shown, `${shown}: ${error.message || error}`);
          return;
        }
        try {
          render(engine.processFile(f.name, bytes));
          status.textContent = `Done: ${shown}.`;
        } catch (error) {
          if (!(error instanceof WebAssembly.RuntimeError) && !error.outOfMemory) {
            refuse(shown, `${shown}: ${error.message || error}`);
            return;
          }
          // The module ran out of memory (and stopped, if it aborted): the
          // page's own line, and a fresh module for the next file.
          refuse(shown, `${shown}: there is not enough memory for this file in this page; ` +
              'the tessa programs convert files of any size.');
          engine = await start();
        }
      });
    }
  }

  input.addEventListener('change', () => {
    handle(input.files);
    input.value = '';
  });
  // The whole page takes drops, so that a file let go a little off target
  // is not opened by the browser instead.
  for (const type of ['dragenter', 'dragover']) {
    document.addEventListener(type, (event) => {
      event.preventDefault();
      drop.classList.add('over');
    });
  }
  document.addEventListener('dragleave', (event) => {
    if (event.relatedTarget === null) drop.classList.remove('over');
  });
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    drop.classList.remove('over');
    if (engine && event.dataTransfer) handle(event.dataTransfer.files);
  });

  const binary = Uint8Array.from(atob(TESSA_WASM_BASE64), (c) => c.charCodeAt(0));
  const start = () => createTessa({wasmBinary: binary}).then(tessaEngine);
  start().then((started) => {
    engine = started;
    input.disabled = false;
    status.textContent = 'Ready.';
  }, (error) => {
    status.textContent = 'This browser cannot run the converter: ' + error;
  });
})();
