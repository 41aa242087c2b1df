// The page's way into the WebAssembly module: bytes in, the programs' results
// out. Shared by the workshop (in the page's worker) and by the node tests,
// so both exercise the same calls.
'use strict';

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

  // Room for n bytes in the module's memory; the caller frees it.
  function alloc(n) {
    const ptr = mod._malloc(Math.max(n, 1));
    if (ptr === 0) {
      const error = new Error('Not enough memory for ' + n + ' bytes');
      error.outOfMemory = true;
      throw error;
    }
    return ptr;
  }

  // Bytes already in the module's memory (from alloc, length bytes at `at`),
  // handed to the module's calls as they are. Whoever holds them frees them,
  // or hands them on with take().
  class Resident {
    constructor(at, length) {
      this.at = at;
      this.length = length;
    }
    // A view of them, good until the module's memory next grows.
    view() {
      return mod.HEAPU8.subarray(this.at, this.at + this.length);
    }
    // Their address, for a call that takes them over.
    take() {
      const at = this.at;
      this.at = 0;
      return at;
    }
    free() {
      if (this.at !== 0) mod._free(this.take());
    }
  }

  // Copies bytes (a typed array) into the module's memory for the length of
  // fn; bytes already there (Resident) are not copied.
  function inModule(bytes, fn) {
    if (bytes instanceof Resident) return fn(bytes.at, bytes.length);
    const view = bytes instanceof Uint8Array ? bytes :
        new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const ptr = alloc(view.length);
    try {
      mod.HEAPU8.set(view, ptr);
      return fn(ptr, view.length);
    } finally {
      mod._free(ptr);
    }
  }

  // Reads a Result (status, file bytes, text) out of the module and frees it.
  // The views are taken afresh: a call may have grown the memory. With
  // `blob`, the bytes come as a Blob, copied once.
  function take(result, blob) {
    const status = mod._tessa_result_status(result);
    const dataAt = mod._tessa_result_data(result) >>> 0;
    const bytes = mod.HEAPU8.subarray(dataAt, dataAt + (mod._tessa_result_size(result) >>> 0));
    const data = blob ? new Blob([bytes], {type: 'application/octet-stream'}) : bytes.slice();
    const textAt = mod._tessa_result_text(result) >>> 0;
    const text = decoder.decode(
        mod.HEAPU8.subarray(textAt, textAt + (mod._tessa_result_text_size(result) >>> 0)));
    mod._tessa_result_free(result);
    return {status, data, text};
  }

  function withName(name, fn) {
    return inModule(encoder.encode(name + '\0'), fn);
  }

  // A string's UTF-16 units.
  function units16(text) {
    const units = new Uint16Array(text.length);
    for (let i = 0; i < text.length; i++) units[i] = text.charCodeAt(i);
    return units;
  }

  // A name typed in the page as tessadump shows names between their quotes:
  // characters that would hide or reorder text escaped, and '"' and '\'.
  function shownName(name) {
    const units = units16(name);
    return inModule(units, (at) => take(mod._tessa_shown_name(at, units.length)).text);
  }

  // A file's name as the page shows it: as the programs print it in their
  // lines, with what would hide or reorder text escaped too.
  function shownFileName(name) {
    const units = units16(name);
    return inModule(units, (at) => take(mod._tessa_shown_file_name(at, units.length)).text);
  }

  // The name a converted file is offered under: the last extension
  // replaced by ".codes".
  function codesName(name) {
    const dot = name.lastIndexOf('.');
    return (dot > 0 ? name.slice(0, dot) : name) + '.codes';
  }

  // The lines the programs print about a file, named `shown`: for a codes
  // file tessamend's checksum line, or tessamend's and tessadump's failure;
  // for a cheats file tessaport's and tessadump's failure (none when it
  // converts). With the codes file the programs would write (converted, or
  // its checksum fixed) when there is one.
  function programLines(shown, bytes, codes) {
    return inModule(bytes, (at, size) => withName(shown, (namePtr) => {
      const run = take(codes ? mod._tessa_check(at, size, namePtr) :
                               mod._tessa_convert(at, size, namePtr));
      return {ok: run.status === 0, lines: run.text.split('\n').filter((l) => l !== ''),
              bytes: run.data.length > 0 ? run.data : null};
    }));
  }

  // tessapack on a JSON file named `shown`: the file and its format, or its line.
  function packJson(shown, bytes) {
    return inModule(bytes, (at, size) => withName(shown, (namePtr) => {
      const r = take(mod._tessa_pack_json(at, size, namePtr));
      return r.status === 0 ? {ok: true, bytes: r.data, format: r.text} :
                              {ok: false, lines: r.text.split('\n').filter((l) => l !== '')};
    }));
  }

  // tessapack on text (tessadump's, or a list: a cheats file with
  // `listCheats`, else codes) named `shown`: the file and its format, or its line.
  function packText(shown, bytes, listCheats) {
    return inModule(bytes, (at, size) => withName(shown, (namePtr) => {
      const r = take(mod._tessa_pack_text(at, size, namePtr, listCheats ? 1 : 0));
      return r.status === 0 ? {ok: true, bytes: r.data, format: r.text} :
                              {ok: false, lines: r.text.split('\n').filter((l) => l !== '')};
    }));
  }

  // Pasted text read as tessapack reads it, past the lines it cannot place
  // (at most `keep` of them listed): {ok, bytes, format, exact, headings,
  // unplacedCount, unplaced: [{line, message}]}, or {ok: false, line} when
  // the text breaks a limit.
  function pasteText(text, listCheats, keep) {
    const bytes = encoder.encode(text);
    return inModule(bytes.length > 0 ? bytes : new Uint8Array(1), (at) => {
      const r = take(mod._tessa_paste_text(at, bytes.length, listCheats ? 1 : 0, keep));
      const lines = r.text.split('\n').filter((l) => l !== '');
      if (r.status !== 0) return {ok: false, line: lines[0]};
      const [exact, headings, count, format] = lines[0].split(' ');
      return {ok: true, bytes: r.data, format, exact: exact === '1', headings: headings === '1',
              unplacedCount: Number(count), unplaced: lines.slice(1).map((l) => {
                const tab = l.indexOf('\t');
                return {line: Number(l.slice(0, tab)), message: l.slice(tab + 1)};
              })};
    });
  }

  // Whether tessadump reads the bytes as a codes file.
  function isCodes(bytes) {
    return inModule(bytes, (at, size) => mod._tessa_is_codes(at, size) === 1);
  }

  // Whether the bytes are a whole cheats file.
  function isCheats(bytes) {
    return inModule(bytes, (at, size) => mod._tessa_is_cheats(at, size) === 1);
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

  return {mod, alloc, Resident, inModule, take, units16, shownName, shownFileName, codesName,
          programLines, packJson, packText, pasteText,
          isCodes, isCheats, dump, memoryBytes};
}

if (typeof module !== 'undefined') {
  module.exports = {tessaEngine, tooLargeLine, PAGE_LIMIT};
}
