// Edit scripts, run two ways: in the page's workshop, and on tessadump's JSON
// of the same file by plain script, whose result tessapack (and tessaport
// and tessamend) turn into the files the page's saves must equal.
//
// A step names its records by place: {g, c, l} (c and l -1 or absent where
// the step is about a group or a cheat).
'use strict';
const fs = require('fs');
const path = require('path');
const {runNative} = require('./support.js');

const clone = (x) => JSON.parse(JSON.stringify(x));
const hex8 = (v) => (v >>> 0).toString(16).padStart(8, '0');

function at(tree, {g, c = -1}) {
  const group = tree.groups[g];
  return c < 0 ? group : group.cheats[c];
}

// A name as the page types it, set on a record of tessadump's JSON.
function setName(record, text) {
  delete record.name_units;
  delete record.name_bytes;
  record.name = text;
}

// What each step does to the JSON. `format` is the document's.
const onJson = {
  rename(tree, {g, c, text}) {
    setName(at(tree, {g, c}), text);
  },
  // A typed codes name: kept aside, applied to the codes file's JSON.
  codesName(tree, {g, c, text}, codesNames) {
    codesNames.push({path: {g, c}, text});
  },
  addGroup(tree, {g}) {
    tree.groups.splice(g === undefined ? tree.groups.length : g + 1, 0,
                       {name: 'New group', cheats: []});
  },
  addCheat(tree, {g, c = -1}) {
    tree.groups[g].cheats.splice(c + 1, 0, {name: 'New cheat', lines: []});
  },
  addLine(tree, {g, c, l = -1}) {
    const lines = tree.groups[g].cheats[c].lines;
    lines.splice(l < 0 ? lines.length : l + 1, 0, '00000000 00000000');
  },
  duplicate(tree, {g, c = -1, l = -1}) {
    if (c < 0) tree.groups.splice(g + 1, 0, clone(tree.groups[g]));
    else if (l < 0) tree.groups[g].cheats.splice(c + 1, 0, clone(tree.groups[g].cheats[c]));
    else tree.groups[g].cheats[c].lines.splice(l + 1, 0, tree.groups[g].cheats[c].lines[l]);
  },
  remove(tree, {g, c = -1, l = -1}) {
    if (c < 0) tree.groups.splice(g, 1);
    else if (l < 0) tree.groups[g].cheats.splice(c, 1);
    else tree.groups[g].cheats[c].lines.splice(l, 1);
  },
  // One place up or down; a cheat at the end of its group goes on into the
  // next (at its start) or the one before (at its end).
  move(tree, {g, c = -1, l = -1, by}) {
    if (c < 0) {
      const [group] = tree.groups.splice(g, 1);
      tree.groups.splice(g + by, 0, group);
    } else if (l < 0) {
      const cheats = tree.groups[g].cheats;
      const [cheat] = cheats.splice(c, 1);
      if (c + by < 0) tree.groups[g - 1].cheats.push(cheat);
      else if (c + by > cheats.length) tree.groups[g + 1].cheats.unshift(cheat);
      else cheats.splice(c + by, 0, cheat);
    } else {
      const lines = tree.groups[g].cheats[c].lines;
      const [line] = lines.splice(l, 1);
      lines.splice(l + by, 0, line);
    }
  },
  // A cheat moved after the cheat `to` (in any group).
  moveCheatAfter(tree, {g, c, to}) {
    const [cheat] = tree.groups[g].cheats.splice(c, 1);
    let after = to.c;
    if (to.g === g && c < after) after -= 1;
    tree.groups[to.g].cheats.splice(after + 1, 0, cheat);
  },
  // A cheat moved to the end of group `to`.
  moveCheatInto(tree, {g, c, to}) {
    const [cheat] = tree.groups[g].cheats.splice(c, 1);
    tree.groups[to.g].cheats.push(cheat);
  },
  editLine(tree, {g, c, l, words}) {
    tree.groups[g].cheats[c].lines[l] = hex8(words[0]) + ' ' + hex8(words[1]);
  },
  pasteLines(tree, {g, c, l = -1, words}) {
    const lines = tree.groups[g].cheats[c].lines;
    const pasted = [];
    for (let i = 0; i < words.length; i += 2) pasted.push(hex8(words[i]) + ' ' + hex8(words[i + 1]));
    lines.splice(l < 0 ? lines.length : l + 1, 0, ...pasted);
  },
  merge(tree, {otherJson}) {
    tree.groups.push(...clone(otherJson.groups));
  },
  // What tessapack makes of a pasted list (listJson): its groups after
  // group g (at the end with none), when the list has groups of its own or
  // nothing is selected; else its cheats after cheat c, or at the end of g.
  pasteList(tree, {g, c = -1, groups, listJson}) {
    if (groups || g === undefined) {
      tree.groups.splice(g === undefined ? tree.groups.length : g + 1, 0, ...clone(listJson.groups));
    } else {
      const cheats = tree.groups[g].cheats;
      cheats.splice(c < 0 ? cheats.length : c + 1, 0, ...clone(listJson.groups[0].cheats));
    }
  },
};

// The JSON of what tessapack makes of a pasted list in `format`, the lines
// the page says it could not place (numbers from 1) left blank.
function packList(dir, text, format, unplaced = []) {
  const kept = text.split('\n').map((line, i) => (unplaced.includes(i + 1) ? '' : line)).join('\n');
  put(dir, 'list.txt', kept);
  const r = runNative('tessapack', ['list.txt', 'list.' + format], dir);
  if (r.status !== 0) throw new Error(`tessapack list.txt: ${r.stderr}`);
  return dumpJson(dir, 'list.' + format);
}

// The page's edit for a step, at the row of its record.
async function inPage(call, doc, step) {
  const {op, g, c = -1, l = -1} = step;
  const row = g === undefined ? -1 : await call('find', doc, g, c, l);
  const args = {row};
  let action = op;
  if (op === 'rename' || op === 'codesName') args.text = step.text;
  if (op === 'editLine' || op === 'pasteLines') args.text = step.typed;
  if (op === 'move') args.by = step.by;
  if (op === 'remove') action = 'remove';
  if (op === 'moveCheatAfter') {
    action = 'moveTo';
    args.toRow = await call('find', doc, step.to.g, step.to.c, -1);
    args.after = true;
  }
  if (op === 'merge') args.other = step.otherDoc;
  if (op === 'pasteList') {
    const preview = await call('pastePreview', doc, step.text);
    const lines = preview.ok ? preview.unplaced.map((u) => u.line) : preview.line;
    if (JSON.stringify(lines) !== JSON.stringify(step.unplaced || [])) {
      throw new Error(`pasteList: lines not placed ${JSON.stringify(lines)}, not ${step.unplaced || []}`);
    }
    action = 'paste';
    args.paste = preview.paste;
  }
  const answer = await call('edit', doc, action, args);
  if ((answer.error || null) !== (step.fails || null)) {
    throw new Error(`${op}: ${answer.error || 'no error'}, not ${step.fails || 'no error'}`);
  }
}

// ---- what the programs make of the edited JSON ----

// Writes `bytes` (a Buffer) as `name` in dir and returns its path.
function put(dir, name, bytes) {
  fs.writeFileSync(path.join(dir, name), bytes);
  return name;
}

function dumpJson(dir, name) {
  const r = runNative('tessadump', ['--json', name], dir);
  if (r.status !== 0) throw new Error(r.stderr);
  return JSON.parse(r.stdout);
}

// Counts of tessadump's JSON only matter when they say a record holds
// nothing (negative); with records under it, such a count goes.
function settleCounts(tree) {
  for (const group of tree.groups) {
    if (group.cheats.length > 0) delete group.cheat_count;
    for (const cheat of group.cheats || []) {
      if (cheat.lines.length > 0) delete cheat.line_count;
    }
  }
}

function pack(dir, tree, out) {
  put(dir, out + '.json', JSON.stringify(tree));
  const r = runNative('tessapack', [out + '.json', out], dir);
  if (r.status !== 0) throw new Error(`tessapack ${out}: ${r.stderr}`);
  return fs.readFileSync(path.join(dir, out));
}

// A codes tree of a codes file's JSON as a cheats tree: each name's bytes
// one unit each (text where text says them), its counts kept.
function codesToCheats(tree) {
  const out = {format: 'cheats', groups: []};
  const name = (record) => {
    const bytes = record.name_bytes !== undefined ?
        (record.name_bytes.match(/../g) || []).map((b) => parseInt(b, 16)) :
        Array.from(record.name, (ch) => ch.charCodeAt(0));
    return bytes.includes(0) ? {name_units: bytes.map(hex8)} :
        {name: String.fromCharCode(...bytes)};
  };
  for (const g of tree.groups) {
    out.groups.push({...name(g), ...(g.cheat_count < 0 ? {cheat_count: g.cheat_count} : {}),
                     cheats: g.cheats.map((c) => ({...name(c),
                       ...(c.line_count < 0 ? {line_count: c.line_count} : {}), lines: c.lines}))});
  }
  return out;
}

// The files the page must save for `steps` applied to the file `name` (a
// cheats or codes file in dir): {codes, cheats, json, text} as Buffers.
function expected(dir, name, format, steps) {
  const tree = dumpJson(dir, name);
  const codesNames = [];
  for (const step of steps.filter((s) => !s.fails)) onJson[step.op](tree, step, codesNames);
  settleCounts(tree);
  if (format === 'cheats') {
    const cheats = pack(dir, tree, 'expected.cheats');
    // Converted as tessaport then tessamend convert, with the codes names
    // typed by hand put in.
    runNative('tessaport', ['expected.cheats', 'converted.codes'], dir);
    const codesTree = dumpJson(dir, 'converted.codes');
    for (const {path: p, text} of codesNames) setName(at(codesTree, p), text);
    const codes = pack(dir, codesTree, 'expected.codes');
    return {cheats, codes, json: Buffer.from(dumpText(dir, 'expected.cheats', true)),
            text: Buffer.from(dumpText(dir, 'expected.cheats', false))};
  }
  const codes = pack(dir, tree, 'expected.codes');
  const cheats = pack(dir, codesToCheats(dumpJson(dir, 'expected.codes')), 'expected.cheats');
  return {cheats, codes, json: Buffer.from(dumpText(dir, 'expected.codes', true)),
          text: Buffer.from(dumpText(dir, 'expected.codes', false))};
}

// tessadump's JSON or text of a file.
function dumpText(dir, name, json) {
  return runNative('tessadump', json ? ['--json', name] : [name], dir).stdout;
}

// ---- what a search finds ----

const fold = (text) => text.replace(/[A-Z]/g, (c) => c.toLowerCase());
const nameBytes = (record) => (record.name !== undefined ?
    Array.from(record.name, (ch) => ch.charCodeAt(0)) :
    (record.name_bytes.match(/../g) || []).map((b) => parseInt(b, 16)));
const latin1 = (bytes) => String.fromCharCode(...bytes);
const unitsText = (units) => String.fromCharCode(...units.map((u) => parseInt(u, 16) & 0xffff));
const cheatsText = (record) => (record.name !== undefined ? record.name : unitsText(record.name_units));
// A codes name as the page shows it: tessadump's escapes.
const shownBytes = (bytes) => bytes.map((b) => (b === 0x22 || b === 0x5c ? '\\' + String.fromCharCode(b) :
    b >= 0x20 && b < 0x7f ? String.fromCharCode(b) : '\\x' + b.toString(16).padStart(2, '0'))).join('');

// The rows a search for `query` shows in a document whose saved files are
// `saved` ({codes, cheats}): every cheat whose name or codes name holds it
// (ASCII letters in either case), under its group, and every group that
// holds such a cheat or whose own names hold it; as [kind, text] with the
// text the page edits (a cheats name, or a codes name as shown).
function searched(dir, format, saved, query) {
  const q = fold(query);
  const codes = dumpJson(dir, put(dir, 'searched.codes', saved.codes));
  const cheats = format === 'cheats' ? dumpJson(dir, put(dir, 'searched.cheats', saved.cheats)) : null;
  const holds = (codesRecord, cheatsRecord) => fold(latin1(nameBytes(codesRecord))).includes(q) ||
      (cheatsRecord !== null && fold(cheatsText(cheatsRecord)).includes(q));
  const text = (codesRecord, cheatsRecord) => (cheatsRecord !== null ? cheatsText(cheatsRecord) :
      shownBytes(nameBytes(codesRecord)));
  const rows = [];
  codes.groups.forEach((group, g) => {
    const cheatsGroup = cheats ? cheats.groups[g] : null;
    const found = [];
    group.cheats.forEach((cheat, c) => {
      const cheatsCheat = cheats ? cheatsGroup.cheats[c] : null;
      if (holds(cheat, cheatsCheat)) found.push(['cheat', text(cheat, cheatsCheat)]);
    });
    if (found.length > 0 || holds(group, cheatsGroup)) rows.push(['group', text(group, cheatsGroup)], ...found);
  });
  return rows;
}

module.exports = {onJson, inPage, expected, put, dumpJson, pack, packList, searched};

// The table: each script on a file of the samples (or one made for it), by
// the page and by the JSON; the page's saves, and the file back after every
// edit is undone.
function scripts() {
  const paste = {typed: '1 2\n  AABBCCDD\teeff0011  \n\n0011223344556677\n',
                 words: [1, 2, 0xaabbccdd, 0xeeff0011, 0x00112233, 0x44556677]};
  return [
    {file: 'sample.cheats', name: 'rename', steps: [
      {op: 'rename', g: 0, text: 'Status ★'},
      {op: 'rename', g: 1, c: 2, text: 'Potion \u202e100'},
      {op: 'rename', g: 3, text: ''}]},
    {file: 'sample.cheats', name: 'codes names typed', steps: [
      {op: 'codesName', g: 0, c: 0, text: 'HP forever'},
      {op: 'codesName', g: 2, text: 'Other'}]},
    {file: 'sample.cheats', name: 'delete', steps: [
      {op: 'remove', g: 1, c: 1, l: 3}, {op: 'remove', g: 0, c: 1}, {op: 'remove', g: 2}]},
    {file: 'sample.cheats', name: 'add', steps: [
      {op: 'addGroup', g: 0}, {op: 'addCheat', g: 3}, {op: 'addCheat', g: 2, c: 2},
      {op: 'addLine', g: 0, c: 0}, {op: 'addLine', g: 2, c: 1, l: 0},
      {op: 'rename', g: 1, text: 'Mine'}]},
    {file: 'sample.cheats', name: 'duplicate', steps: [
      {op: 'duplicate', g: 0}, {op: 'duplicate', g: 2, c: 1}, {op: 'duplicate', g: 1, c: 2, l: 1},
      {op: 'rename', g: 1, c: 0, text: 'copy'}]},
    {file: 'sample.cheats', name: 'move', steps: [
      {op: 'move', g: 0, c: 2, by: 1}, {op: 'move', g: 1, c: 0, by: -1}, {op: 'move', g: 3, by: -1},
      {op: 'move', g: 1, c: 1, l: 0, by: 1}, {op: 'moveCheatAfter', g: 3, c: 0, to: {g: 0, c: 1}},
      {op: 'move', g: 1, c: 1, by: 1}]},
    {file: 'sample.cheats', name: 'lines', steps: [
      {op: 'pasteLines', g: 0, c: 0, l: 0, ...paste}, {op: 'pasteLines', g: 3, c: -1, ...paste,
        fails: 'choose the cheat to paste code lines into'},
      {op: 'editLine', g: 1, c: 1, l: 11, typed: 'DEADBEEF 1', words: [0xdeadbeef, 1]},
      {op: 'pasteLines', g: 2, c: 0, ...paste}]},
    {file: 'sample.cheats', name: 'merge', other: 'sample.cheats', steps: [
      {op: 'merge'}, {op: 'rename', g: 5, c: 0, text: 'merged'}]},
    {file: 'sample.codes', name: 'codes: rename, add, move, delete', steps: [
      {op: 'rename', g: 0, text: 'STATUS'}, {op: 'addCheat', g: 0, c: 0},
      {op: 'move', g: 1, c: 2, by: 1}, {op: 'remove', g: 3}, {op: 'duplicate', g: 0, c: 2},
      {op: 'pasteLines', g: 0, c: 1, ...paste}]},
    {file: 'sample.codes', name: 'codes: merge', other: 'sample.codes', steps: [
      {op: 'merge'}, {op: 'remove', g: 4, c: 0}]},
    // Pasted lists: after a cheat, at the end of a group, as groups of their
    // own ("[Group]" lines, or nothing selected); the lines that cannot be
    // placed left out; then a pasted cheat changed.
    {file: 'sample.cheats', name: 'paste a list', steps: [
      {op: 'pasteList', g: 0, c: 1, text: 'Moon Jump\n0123abcd 00000001\n"[Not a group]"\n' +
        '4020C400:63636363\nヘイスト★ 100%\n'},
      {op: 'pasteList', g: 2, text: '0 1\nWalk\n  1 2  \n"unclosed\n3 4\ncheat "X": 1 line\n' +
        'Run\n5 6\n', unplaced: [1, 4, 5, 6]},
      {op: 'pasteList', g: 1, c: 0, l: 0, groups: true, text: 'First\n[Items]\nAll\n1 2\n[]\n'},
      {op: 'pasteList', text: 'At the end\n00000001 00000002\n'},
      {op: 'pasteList', g: 3, text: '0123abcd 00000001\n', unplaced: [1],
        fails: 'no cheats understood to paste'},
      {op: 'rename', g: 0, c: 2, text: 'pasted, renamed'},
      {op: 'pasteLines', g: 0, c: 3, ...paste}]},
    {file: 'sample.codes', name: 'codes: paste a list', steps: [
      {op: 'pasteList', g: 3, text: 'カード 50%\n1 2\nPlain\n'},
      {op: 'pasteList', g: 0, c: 2, groups: true,
        text: 'format: codes\ngroup "Exact": 1 cheat\n  cheat "Y\\x01": 1 line\n    00000001 00000002\n'},
      {op: 'remove', g: 0, c: 0}]},
  ];
}

module.exports.scripts = scripts;
