// The page's worker: the module and the workshop live here, so that the
// page's own thread only draws and takes input. The page starts it from the
// text of its own script element (a blob, the module's bytes in it), and
// then sends requests {id, op, args}; each is answered {id, result} or {id,
// error}, in order.
'use strict';

let workshop = null;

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
  async open(file) {
    const shown = workshop.engine.shownName(file.name);
    const tooLarge = tooLargeLine(shown, file.size);
    if (tooLarge) return {ok: false, name: file.name, shownName: shown, lines: [tooLarge]};
    return workshop.open(file.name, await readIntoModule(file));
  },
};

// Files are read straight into the module's memory a part at a time, so that
// a file is never held twice (as a script's buffer and in the module).
const READ_PART = 8 << 20;

async function readIntoModule(file) {
  const engine = workshop.engine;
  const bytes = new engine.Resident(engine.alloc(file.size), file.size);
  try {
    for (let from = 0; from < file.size; from += READ_PART) {
      const part = await file.slice(from, Math.min(file.size, from + READ_PART)).arrayBuffer();
      if (part.byteLength !== Math.min(READ_PART, file.size - from)) {
        throw new Error('the file changed while it was read');
      }
      engine.mod.HEAPU8.set(new Uint8Array(part), bytes.at + from);
    }
  } catch (error) {
    bytes.free();
    throw error;
  }
  return bytes;
}

self.onmessage = async (event) => {
  const {id, op, args} = event.data;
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
};
