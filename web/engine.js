// The page's way into the WebAssembly module: file bytes in, the programs'
// results out. Shared by the page and by the node tests, so both exercise the
// same calls.
'use strict';

// Records and code lines of a file's tree handed to the page at most; the
// totals always cover the whole file.
const TREE_LIMIT = 2000;

// The largest file the page takes: the file, what is made of it and the
// page's copies of both must fit the memory a browser gives one page.
const PAGE_LIMIT = 2 ** 30;

// The page's own line for a file it cannot hold, with what it can hold and
// where such a file can go instead; null for a file it can.
function tooLargeLine(shownName, size) {
  if (size <= PAGE_LIMIT) return null;
  const gib = (n) => (n / 2 ** 30).toFixed(1).replace(/\.0$/, '') + ' GiB';
  return `${shownName}: ${gib(size)} is more than this page can hold (${gib(PAGE_LIMIT)} at ` +
      'most); the tessa programs convert files of any size.';
}

function tessaEngine(mod) {
  const encoder = new TextEncoder();
  const decoder = new TextDecoder();

  // Copies bytes into the module's memory for the length of fn.
  function inModule(bytes, fn) {
    const ptr = mod._malloc(Math.max(bytes.length, 1));
    if (ptr === 0) {
      const error = new Error('Not enough memory for a file of ' + bytes.length + ' bytes');
      error.outOfMemory = true;
      throw error;
    }
    try {
      mod.HEAPU8.set(bytes, ptr);
      return fn(ptr, bytes.length);
    } finally {
      mod._free(ptr);
    }
  }

  // Reads a Result (status, file bytes, text) out of the module and frees it.
  // The views are taken afresh: a call may have grown the memory.
  function take(result) {
    const status = mod._tessa_result_status(result);
    const dataAt = mod._tessa_result_data(result) >>> 0;
    const data = mod.HEAPU8.slice(dataAt, dataAt + (mod._tessa_result_size(result) >>> 0));
    const textAt = mod._tessa_result_text(result) >>> 0;
    const text = decoder.decode(
        mod.HEAPU8.subarray(textAt, textAt + (mod._tessa_result_text_size(result) >>> 0)));
    mod._tessa_result_free(result);
    return {status, data, text};
  }

  function withName(name, fn) {
    return inModule(encoder.encode(name + '\0'), fn);
  }

  // A name of the page (a file's) as tessadump shows names: characters that
  // would hide or reorder text escaped.
  function shownName(name) {
    const units = new Uint16Array(name.length);
    for (let i = 0; i < name.length; i++) units[i] = name.charCodeAt(i);
    return inModule(new Uint8Array(units.buffer), (at) =>
        take(mod._tessa_shown_name(at, units.length)).text);
  }

  // The name the converted file is offered under: the last extension
  // replaced by ".codes".
  function codesName(name) {
    const dot = name.lastIndexOf('.');
    return (dot > 0 ? name.slice(0, dot) : name) + '.codes';
  }

  // Whether the page reads a file as a codes file: by its extension, else
  // as tessadump decides (codes when the header agrees with the contents).
  function readsAsCodes(name, at, size) {
    const lower = name.toLowerCase();
    if (lower.endsWith('.codes')) return true;
    if (lower.endsWith('.cheats')) return false;
    return mod._tessa_is_codes(at, size) === 1;
  }

  // Does for one file what the page shows: a cheats file converted (codes
  // bytes with the checksum fixed), a codes file checked (fixed bytes when
  // its checksum is wrong), the programs' lines, and the first part of the
  // tree of a valid file. The lines name the file as the page shows it.
  function processFile(name, bytes, treeLimit = TREE_LIMIT) {
    const shown = shownName(name);
    return inModule(bytes, (at, size) => withName(shown, (namePtr) => {
      const codes = readsAsCodes(name, at, size);
      const run = take(codes ? mod._tessa_check(at, size, namePtr)
                             : mod._tessa_convert(at, size, namePtr));
      const file = {
        name,
        shownName: shown,
        format: codes ? 'codes' : 'cheats',
        ok: run.status === 0,
        lines: run.text.split('\n').filter((line) => line !== ''),
        download: null,
        tree: null,
      };
      if (run.data.length > 0) {
        file.download = {name: codes ? name : codesName(name), bytes: run.data};
      }
      if (file.ok) {
        const tree = take(mod._tessa_tree(at, size, codes ? 1 : 0, treeLimit));
        if (tree.status === 0) file.tree = JSON.parse(tree.text);
      }
      return file;
    }));
  }

  // tessadump's output and error lines (format: 0 detect, 1 cheats, 2 codes).
  function dump(name, bytes, format, json) {
    return inModule(bytes, (at, size) => withName(name, (namePtr) => {
      const r = take(mod._tessa_dump(at, size, namePtr, format, json ? 1 : 0));
      return {status: r.status, out: decoder.decode(r.data), err: r.text};
    }));
  }

  // Bytes of linear memory the module holds now (it never gives any back).
  function memoryBytes() {
    return mod.HEAPU8.buffer.byteLength;
  }

  return {processFile, dump, codesName, shownName, memoryBytes};
}

if (typeof module !== 'undefined') {
  module.exports = {tessaEngine, tooLargeLine, TREE_LIMIT, PAGE_LIMIT};
}
