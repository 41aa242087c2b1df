// Makes the one self-contained page: the template's placeholders replaced by
// the style sheet, the module's loader, the module itself (base64), the
// page's scripts and the version (TESSA_VERSION in the environment).
//   TESSA_VERSION=X.Y.Z node inline_page.js TEMPLATE STYLE LOADER WASM OUTPUT SCRIPT...
'use strict';
const fs = require('fs');

const [template, style, loader, wasm, output, ...scripts] = process.argv.slice(2);
const read = (path) => fs.readFileSync(path, 'utf8');
const parts = {
  STYLE: read(style),
  LOADER: read(loader),
  WASM: fs.readFileSync(wasm).toString('base64'),
  SCRIPT: scripts.map(read).join('\n'),
  VERSION: process.env.TESSA_VERSION,
};
if (!/^[0-9.]+$/.test(parts.VERSION || '')) {
  throw new Error('TESSA_VERSION is not set to the version');
}
for (const name of ['LOADER', 'SCRIPT']) {
  // Inside a <script> element nothing may spell its end tag.
  if (/<\/script/i.test(parts[name])) {
    throw new Error(`${name} contains </script and cannot be inlined`);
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
