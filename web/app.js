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

  // What a name shows escaped, as tessadump's text shows it: control
  // characters; units that are half of no pair; and characters that show
  // nothing or change how the text around them is laid out (format
  // characters such as direction overrides and zero-width spaces, the line
  // and paragraph separators, blank fillers), those beyond U+FFFF as their
  // two units. So every unit of a name stays visible, and no name can look
  // empty or read in another order than the file holds it.
  const HIDDEN = new RegExp([
    '[\\u0000-\\u001f\\u007f-\\u009f\\u00ad\\u034f\\u061c\\u115f\\u1160\\u17b4\\u17b5' +
        '\\u180b-\\u180f\\u200b-\\u200f\\u2028-\\u202e\\u2060-\\u206f\\u3164\\ufe00-\\ufe0f' +
        '\\ufeff\\uffa0\\ufff9-\\ufffb]',
    '\\ud834[\\udd73-\\udd7a]',             // U+1D173..U+1D17A
    '[\\udb40-\\udb43][\\udc00-\\udfff]',   // U+E0000..U+E0FFF
    '[\\ud800-\\udbff](?![\\udc00-\\udfff])',
    '(?<![\\ud800-\\udbff])[\\udc00-\\udfff]',
  ].join('|'), 'g');

  function visible(name) {
    return name.replace(HIDDEN, (units) => Array.from({length: units.length},
        (_, i) => '\\u' + units.charCodeAt(i).toString(16).padStart(4, '0')).join(''));
  }

  function nameLabel(tree, record, noun, count) {
    const summary = element('summary');
    summary.append(element('span', 'written', visible(record.name)));
    if (tree.format === 'cheats') {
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
    const box = element('div', 'treebox');
    let totals = `${plural(tree.groups_total, 'group')}, ${plural(tree.cheats_total, 'cheat')}, ` +
        `${plural(tree.lines_total, 'code line')}`;
    if (tree.format === 'cheats') {
      totals += `; ${plural(tree.lossy_names, 'name')} lost characters, ` +
          `${plural(tree.cut_names, 'name')} cut at 254 bytes`;
    }
    box.append(element('p', 'totals', totals + '.'));
    // Small trees open whole; large ones open only their groups.
    const open = tree.complete && tree.shown <= 300;
    const list = element('ul', 'tree');
    for (const group of tree.groups) {
      const item = element('li', 'group');
      const details = element('details');
      details.open = true;
      details.append(nameLabel(tree, group, 'cheat', group.count));
      const cheats = element('ul');
      for (const cheat of group.cheats) {
        const cheatItem = element('li', 'cheat');
        const cheatDetails = element('details');
        cheatDetails.open = open;
        cheatDetails.append(nameLabel(tree, cheat, 'line', cheat.count));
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
    section.append(element('h2', '', file.name));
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

  // Files are handled one at a time, each after the page has had a chance to
  // show the previous one.
  function handle(files) {
    for (const f of Array.from(files)) {
      queue = queue.then(async () => {
        status.textContent = `Working on ${f.name}…`;
        await new Promise((resolve) => setTimeout(resolve, 0));
        try {
          const bytes = new Uint8Array(await f.arrayBuffer());
          render(engine.processFile(f.name, bytes));
          status.textContent = `Done: ${f.name}.`;
        } catch (error) {
          const section = element('section', 'file');
          section.append(element('h2', '', f.name),
              element('p', 'verdict bad', `${f.name}: ${error.message || error}`));
          results.append(section);
          status.textContent = `Failed: ${f.name}.`;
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
  createTessa({wasmBinary: binary}).then((mod) => {
    engine = tessaEngine(mod);
    input.disabled = false;
    status.textContent = 'Ready.';
  }, (error) => {
    status.textContent = 'This browser cannot run the converter: ' + error;
  });
})();
