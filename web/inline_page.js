// Makes the one self-contained page: the template's placeholders replaced by
// the style sheet, the worker's scripts (the module's loader first), the
// module itself (base64), the page's own scripts and the version
// (TESSA_VERSION in the environment).
//   TESSA_VERSION=X.Y.Z node inline_page.js TEMPLATE STYLE WASM OUTPUT --worker SCRIPT... --page SCRIPT...
'use strict';
const fs = require('fs');

const [template, style, wasm, output, ...rest] = process.argv.slice(2);
const read = (path) => fs.readFileSync(path, 'utf8');
const workerAt = rest.indexOf('--worker');
const pageAt = rest.indexOf('--page');
if (workerAt !== 0 || pageAt < 0) {
  throw new Error('usage: inline_page.js TEMPLATE STYLE WASM OUTPUT --worker SCRIPT... --page SCRIPT...');
}
const parts = {
  STYLE: read(style),
  WORKER: rest.slice(1, pageAt).map(read).join('\n'),
  WASM: fs.readFileSync(wasm).toString('base64'),
  SCRIPT: rest.slice(pageAt + 1).map(read).join('\n'),
  VERSION: process.env.TESSA_VERSION,
};
if (!/^[0-9.]+$/.test(parts.VERSION || '')) {
  throw new Error('TESSA_VERSION is not set to the version');
}
for (const name of ['WORKER', 'SCRIPT']) {
  // Inside a <script> element nothing may spell its end tag, nor open a
  // comment that would change how the rest is read.
  if (/<\/script|<!--/i.test(parts[name])) {
    throw new Error(`${name} contains </script or <!-- and cannot be inlined`);
  }
}
let page = read(template);
for (const [name, text] of Object.entries(parts)) {
  const mark = `/*@${name}@*/`;
  if (!page.includes(mark)) {
    throw new Error(`${template} has no ${mark}`);
  }
  page = page.split(mark).join(text);
}
fs.writeFileSync(`${output}.tmp`, page);
fs.renameSync(`${output}.tmp`, output);
