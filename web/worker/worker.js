// The page's worker: the module and the workshop live here, so that the
// page's own thread only draws and takes input. The page starts it from the
// text of its own script element (a blob, the module's bytes in it), and
// then sends requests {id, op, args}; each is answered {id, result} or {id,
// error}, one after another in the order they were sent, so that a request
// sees every edit sent before it.
'use strict';

let workshop = null;

// Files on their way in: token -> {name, shown, size, bytes, stored}.
const arriving = new Map();
let nextToken = 1;

const ops = {
  // The module's bytes come with the worker's text, in base64: decoded here,
  // off the page's thread.
  async start() {
    const text = atob(TESSA_WASM_BASE64);
    const wasm = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) wasm[i] = text.charCodeAt(i);
    const mod = await createTessa({wasmBinary: wasm});
    workshop = new Workshop(tessaEngine(mod));
    return {ok: true};
  },

  // A file is opened in parts: the page reads them (every engine lets a page
  // read the files it was given, while not every one lets a worker started
  // from a blob read a File posted to it) and hands each over, transferred,
  // to be written straight into the module's memory, so that a file is
  // never held twice. openBegin answers {token}, or the page's line for a
  // file too large; openEnd opens what arrived.
  openBegin(name, size) {
    const shown = workshop.engine.shownFileName(name);
    const tooLarge = tooLargeLine(shown, size);
    if (tooLarge) return {ok: false, name, shownName: shown, lines: [tooLarge]};
    const engine = workshop.engine;
    const token = nextToken++;
    arriving.set(token, {name, shown, size, stored: 0,
                         bytes: new engine.Resident(engine.alloc(size), size)});
    return {ok: true, token, shownName: shown};
  },
  openPart(token, part) {
    const file = arriving.get(token);
    if (file.stored + part.byteLength > file.size) {
      ops.openAbort(token);
      throw new Error('the file changed while it was read');
    }
    workshop.engine.mod.HEAPU8.set(new Uint8Array(part), file.bytes.at + file.stored);
    file.stored += part.byteLength;
    return {stored: file.stored};
  },
  openEnd(token) {
    const file = arriving.get(token);
    arriving.delete(token);
    if (file.stored !== file.size) {
      file.bytes.free();
      throw new Error('the file changed while it was read');
    }
    return workshop.open(file.name, file.bytes);
  },
  openAbort(token) {
    const file = arriving.get(token);
    arriving.delete(token);
    if (file) file.bytes.free();
    return {ok: true};
  },
};

async function answer({id, op, args}) {
  try {
    const fn = ops[op] || ((...a) => workshop[op](...a));
    const result = await fn(...args);
    self.postMessage({id, result});
  } catch (error) {
    // Memory that could not be had where asking may fail (room for a file
    // in the module, a script's buffer) leaves the module and every open
    // file as they were. A module that stopped (out of memory deep inside
    // it, or any other abort) is lost with its files: the page starts a new
    // worker.
    const lost = error instanceof WebAssembly.RuntimeError;
    self.postMessage({id, error: String(error && error.message || error), lost,
                      outOfMemory: lost || !!(error && error.outOfMemory) ||
                          (error instanceof RangeError && /alloc|memory/i.test(error.message))});
  }
}

// Requests are answered strictly in turn: one that waits (the module's
// start) holds back those sent after it.
let turn = Promise.resolve();
self.onmessage = (event) => {
  turn = turn.then(() => answer(event.data));
};
