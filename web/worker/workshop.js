// The workshop: the files the page has open, each a document whose tree is
// its file's records as they are plus the edits made to them. It runs in the
// page's worker (and in node, for the tests) over the module's files
// (web/module/workshop.cpp), which hold every file whole with the offsets of
// its records. Here a document holds, per group, a list of pieces: runs of a
// file's cheats as they are, and the cheats that were edited, added or
// moved. Memory thus grows with the edits, not with the records.
//
// Every edit makes a new tree from the old, sharing all it did not change;
// undo and redo swap whole trees. Saving walks the tree and hands each piece
// to the module, which reads the untouched records from their files and
// packs the whole through tessapack.
'use strict';

const NEW_GROUP = 'New group';
const NEW_CHEAT = 'New cheat';
// A paste's preview lists at most this many lines it could not place, and
// shows at most this many rows of what it understood.
const PASTE_KEEP = 1000;
const PASTE_ROWS = 200;

// Text compared without regard to the case of ASCII letters, as the module's
// search compares.
function fold(text) {
  return text.replace(/[A-Z]/g, (c) => c.toLowerCase());
}

function latin1(bytes) {
  let text = '';
  for (const b of bytes) text += String.fromCharCode(b);
  return text;
}

// A name tessadump's JSON gives as raw units ("XXXXXXXX" each) as the text
// of their low halves: what the page edits it as.
function unitsText(units) {
  let text = '';
  for (const u of units) text += String.fromCharCode(parseInt(u, 16) & 0xffff);
  return text;
}

const hex8 = (v) => (v >>> 0).toString(16).padStart(8, '0');

// "0a1b..." as its bytes.
function hexBytes(hex) {
  return (hex.match(/../g) || []).map((b) => parseInt(b, 16));
}

// A codes name as the page shows it (tessadump's escapes) back to its bytes:
// printable ASCII as itself, \" and \\ for the quote and the backslash, \xNN
// for any byte. Throws with the reason when the text is none of these; the
// character it cannot take is quoted through `shown` (as names are shown:
// one that would reorder or hide the message escaped), or as JSON.
function codesNameBytes(text, shown = (ch) => JSON.stringify(ch).slice(1, -1)) {
  const bytes = [];
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 0x5c) {
      const next = text[i + 1];
      if (next === '\\' || next === '"') {
        bytes.push(next.charCodeAt(0));
        i++;
      } else if (next === 'x' && /^[0-9a-fA-F]{2}$/.test(text.slice(i + 2, i + 4))) {
        bytes.push(parseInt(text.slice(i + 2, i + 4), 16));
        i += 3;
      } else {
        throw new Error('a backslash in a codes name starts \\xNN, \\\\ or \\"');
      }
    } else if (c >= 0x20 && c < 0x7f) {
      bytes.push(c);
    } else {
      const ch = String.fromCodePoint(text.codePointAt(i));
      throw new Error(`a codes name is ASCII; write "${shown(ch)}" as \\xNN bytes`);
    }
  }
  return Uint8Array.from(bytes);
}

// Code lines typed or pasted: two hexadecimal words a line, in any case,
// apart or together; blank lines are passed over. Throws with the first line
// that is none of these.
function parseLines(text) {
  const words = [];
  const lines = text.split(/\r\n|\r|\n/);
  lines.forEach((line, i) => {
    if (/^\s*$/.test(line)) return;
    const m = /^\s*([0-9a-fA-F]{1,8})\s+([0-9a-fA-F]{1,8})\s*$/.exec(line) ||
        /^\s*([0-9a-fA-F]{8})([0-9a-fA-F]{8})\s*$/.exec(line);
    if (!m) {
      throw new Error(`line ${i + 1}: ${JSON.stringify(line.trim().slice(0, 60))} is not ` +
          'two hexadecimal words');
    }
    words.push(parseInt(m[1], 16), parseInt(m[2], 16));
  });
  return Uint32Array.from(words);
}

// The first index of the sorted array whose value is at least `value`.
function lowerBound(sorted, value) {
  let lo = 0;
  let hi = sorted.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (sorted[mid] < value) lo = mid + 1; else hi = mid;
  }
  return lo;
}

const isRange = (piece) => piece.range === true;
const pieceCheats = (piece) => (isRange(piece) ? piece.to - piece.from : 1);

// The first index i of the sorted array `starts` with starts[i] > value, less one.
function slot(starts, value) {
  let lo = 0;
  let hi = starts.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (starts[mid] <= value) lo = mid; else hi = mid - 1;
  }
  return lo;
}

// ---- a row of the tree ------------------------------------------------
//
// What rows() hands the page for each row it draws: app.js draws it
// (rowElement), fills the editor from the selected one and answers the keys
// with it. These two make every row, so its fields are all here:
//
//   kind        'group', 'cheat' or 'line'
//   level       the row's depth, 1 to 3 (a group, a cheat, a code line)
//   text        a line: its two words in hex ("0a1b2c3d 00000001"). A name:
//               the name as the page edits it (a cheats name as its text, a
//               codes name as shown), or null when it is long
//   edited      whether it changed since the file was opened (a line: its
//               cheat's lines did)
//
// and on a group's or a cheat's row only (a line's row has none of them):
//
//   shown       the name as tessadump shows it (its escapes), or null when
//               it is long
//   shownHead   a long name's start as shown (the whole is asked for apart,
//               fullName), else null: a name is long past the module's
//               SHORT_NAME units (web/module/workshop.cpp)
//   length      the name's length: UTF-16 units of a cheats name, bytes of a
//               codes name
//   names       'cheats' or 'codes': the kind of file the name is from
//   converted   the codes name the record gets: its cheats name converted
//               or the codes name typed for it; null for a codes name
//   lossy, cut  converted lost characters with no ASCII form / was cut to
//               what a codes file holds (never for a typed codes name)
//   codesName   the codes name typed for it, as shown, or null for none
//   count       its cheats (a group) or code lines (a cheat); negative when
//               the file holds none and gives that count
//   expanded    whether its rows below are shown
//   expandable  whether it can be opened or closed (a cheat cannot while a
//               search is on)
//
// The name's fields come from the notes the module writes of each name
// (PageNotes in web/module/workshop.cpp: shown, shown_head, length,
// converted, lossy, cut), read here under the names above.

function lineRow(text, edited) {
  return {kind: 'line', level: 3, text, edited};
}

function nameRow(group, notes, {text, codesName, edited, count, expanded, expandable}) {
  const long = notes.shown_head !== undefined;
  const cheatsName = notes.converted !== undefined;
  return {
    kind: group ? 'group' : 'cheat', level: group ? 1 : 2, shown: long ? null : notes.shown,
    shownHead: long ? notes.shown_head : null, length: notes.length, text: long ? null : text,
    names: cheatsName ? 'cheats' : 'codes',
    converted: codesName !== null ? codesName : cheatsName ? notes.converted : null,
    lossy: codesName === null && !!notes.lossy, cut: codesName === null && !!notes.cut, codesName,
    edited, count, expanded, expandable,
  };
}

class Workshop {
  constructor(engine) {
    this.engine = engine;
    this.mod = engine.mod;
    this.files = new Map();  // id -> {handle, codes, docs: Set of document ids}
    this.docs = new Map();
    this.pastes = new Map();  // id -> {doc, file, groups}: pastes previewed, not yet in
    this.nextId = 1;
  }

  // ---- files ----------------------------------------------------------

  // Opens a file the page was given: its document, or the programs' lines
  // about it when it is not a file they read. `input` is the file's bytes
  // (an ArrayBuffer), or the engine's Resident bytes, which the page's
  // worker reads a file into so that it is never held twice; they are the
  // workshop's from then on.
  open(name, input) {
    const resident = input instanceof this.engine.Resident ? input : null;
    try {
      return this.openBytes(name, resident || new Uint8Array(input));
    } finally {
      if (resident) resident.free();
    }
  }

  openBytes(name, input) {
    const e = this.engine;
    const shown = e.shownFileName(name);
    let bytes = input;
    const lower = name.toLowerCase();
    let codes;
    let lines = [];
    const json = lower.endsWith('.json') ||
        (!lower.endsWith('.codes') && !lower.endsWith('.cheats') && /^\s*\{\s*"/.test(
            latin1((bytes instanceof e.Resident ? bytes.view() : bytes).subarray(0, 64))));
    // A .txt file is tessadump's text or a list, read as tessapack reads it.
    // A list names no format: it opens as a cheats file, whose names keep
    // every character as typed (a codes name could not hold them) and are
    // converted as tessaport converts them when it is saved as codes, which
    // gives what tessapack makes of the list as a codes file.
    const text = !json && lower.endsWith('.txt');
    // Taken as JSON by its first bytes alone, a file is JSON only when it
    // packs as JSON: a cheats or codes file may start with '{"' too, and is
    // then read as the programs read it.
    const packed = json ? e.packJson(shown, bytes) : text ? e.packText(shown, bytes, true) : null;
    if (packed && !packed.ok && (lower.endsWith('.json') || text ||
                                 !(e.isCheats(bytes) || e.isCodes(bytes)))) {
      return {ok: false, name, shownName: shown, format: text ? 'text' : 'json', lines: packed.lines};
    }
    if (packed && packed.ok) {
      bytes = packed.bytes;
      codes = packed.format === 'codes';
    } else {
      const named = lower.endsWith('.codes') || lower.endsWith('.cheats');
      codes = lower.endsWith('.codes') || (!named && e.isCodes(bytes));
      if (codes) {
        // tessamend's line, and the file refused as it and tessadump refuse it.
        const checked = e.programLines(shown, bytes, true);
        lines = checked.lines;
        if (!checked.ok) return {ok: false, name, shownName: shown, format: 'codes', lines};
        // Read as codes by its contents alone, it may be a whole cheats file
        // too: said, with how to open it as one.
        if (!named && e.isCheats(bytes)) {
          lines.push(`${shown}: opened as a codes file; also a valid cheats file ` +
                     '(with a name ending in .cheats it opens as one)');
        }
      }
    }
    const file = this.openFile(bytes, codes);
    if (file.error) {
      return {ok: false, name, shownName: shown, format: codes ? 'codes' : 'cheats',
              lines: e.programLines(shown, bytes, codes).lines};
    }
    const doc = {
      id: this.nextId++, name, shownName: shown, format: codes ? 'codes' : 'cheats',
      base: file.id, facts: file.facts, lines,
      state: {groups: file.counts.map((n, g) => ({
        src: {file: file.id, g}, name: null, codes: null, expanded: true,
        pieces: n > 0 ? [{range: true, file: file.id, g, from: 0, to: n}] : [],
      }))},
      undo: [], redo: [], query: '', filter: null,
    };
    file.docs.add(doc.id);
    this.docs.set(doc.id, doc);
    return {ok: true, doc: doc.id, name, shownName: shown, format: doc.format, lines,
            facts: doc.facts, view: this.view(doc)};
  }

  // Hands bytes to the module as a file of the format, its index built
  // there: Resident bytes are taken over by the file (and left where they
  // are when they are not one), others copied.
  openFile(bytes, codes) {
    const {mod, engine} = this;
    const resident = bytes instanceof engine.Resident;
    const at = resident ? bytes.at : engine.alloc(bytes.length);
    let copy = resident ? 0 : at;  // freed here unless the file takes it
    let out = 0;
    try {
      if (!resident) mod.HEAPU8.set(bytes, at);
      out = engine.alloc(4);
      const r = engine.take(mod._tessa_file_open(at, bytes.length, codes ? 1 : 0, out));
      if (r.status !== 0) return {error: r.text};
      if (resident) bytes.take();
      copy = 0;
      const handle = mod.HEAPU32[out >> 2];
      const groups = engine.take(mod._tessa_file_groups(handle)).data;
      const words = new Uint32Array(groups.buffer, 0, groups.length / 4);
      const file = {id: this.nextId++, handle, codes, docs: new Set(), facts: JSON.parse(r.text),
                    counts: Array.from(words.filter((_, i) => i % 2 === 0)),
                    marks: Uint8Array.from(words.filter((_, i) => i % 2 === 1))};
      this.files.set(file.id, file);
      return file;
    } finally {
      mod._free(out);
      mod._free(copy);
    }
  }

  close(docId) {
    const doc = this.docs.get(docId);
    this.docs.delete(docId);
    for (const [id, paste] of this.pastes) {
      if (paste.doc === docId) this.pastes.delete(id);
    }
    for (const [id, file] of this.files) {
      file.docs.delete(docId);
      if (file.docs.size === 0) {
        this.mod._tessa_file_close(file.handle);
        this.files.delete(id);
      }
    }
    return {closed: doc !== undefined};
  }

  // The module's records: for each file, groups and the cheats of them
  // asked for, lines included where asked. Returns a map from "file/g" and
  // "file/g/c" to the JSON printer's records.
  records(wants) {
    const found = new Map();
    for (const [fileId, groups] of wants) {
      const file = this.files.get(fileId);
      const request = [];
      const order = [];
      for (const [g, cheats] of groups) {
        request.push(g, cheats.size);
        const list = Array.from(cheats.entries()).sort((a, b) => a[0] - b[0]);
        for (const [c, lines] of list) request.push(c, lines ? 1 : 0);
        order.push([g, list.map(([c]) => c)]);
      }
      const words = Uint32Array.from(request);
      const json = this.engine.inModule(words, (at) =>
          this.engine.take(this.mod._tessa_file_rows(file.handle, at, words.length)).text);
      const tree = JSON.parse(json);
      order.forEach(([g, cheats], i) => {
        const group = tree.groups[i];
        found.set(`${fileId}/${g}`, group);
        cheats.forEach((c, j) => found.set(`${fileId}/${g}/${c}`, group.cheats[j]));
      });
    }
    return found;
  }

  // One record of a file, a group (c < 0) or a cheat with its lines.
  record(file, g, c) {
    const wants = new Map([[file, new Map([[g, new Map(c >= 0 ? [[c, true]] : [])]])]]);
    return this.records(wants).get(c >= 0 ? `${file}/${g}/${c}` : `${file}/${g}`);
  }

  // ---- pasted cheats ---------------------------------------------------

  // Text pasted as cheats (a list, or tessadump's text), read by the module
  // as tessapack reads it, a list in the document's format, and past the
  // lines it cannot place. What it understood is opened as a file of its
  // own, held for the document until the edit 'paste' puts it in (as merge
  // puts another file's groups in) or pasteDrop lets it go. The answer is
  // what the page previews: the file's totals and first rows, and the lines
  // passed over with their numbers.
  pastePreview(docId, text) {
    const doc = this.doc(docId);
    this.pasteDrop(docId);
    const read = this.engine.pasteText(text, doc.format === 'cheats', PASTE_KEEP);
    if (!read.ok) return {ok: false, line: read.line};
    const file = this.openFile(read.bytes, read.format === 'codes');
    if (file.error) return {ok: false, line: file.error};
    file.docs.add(doc.id);
    const id = this.nextId++;
    const groups = read.exact || read.headings;
    this.pastes.set(id, {doc: doc.id, file: file.id, groups});
    return {ok: true, paste: id, groups, facts: file.facts, unplaced: read.unplaced,
            unplacedCount: read.unplacedCount, rows: this.pasteRows(file, PASTE_ROWS)};
  }

  // Lets go of the pastes previewed for a document and not put in.
  pasteDrop(docId) {
    for (const [id, paste] of this.pastes) {
      if (paste.doc !== docId) continue;
      this.pastes.delete(id);
      const file = this.files.get(paste.file);
      file.docs.delete(docId);
      if (file.docs.size === 0) {
        this.mod._tessa_file_close(file.handle);
        this.files.delete(file.id);
      }
    }
    return {ok: true};
  }

  // The first `limit` rows of a file, lines included, as a paste's preview
  // shows them: [{kind, text, converted, count}], reading no more code lines
  // than are shown.
  pasteRows(file, limit) {
    const asked = new Map();
    let n = 0;
    file.counts.forEach((count, g) => {
      if (n >= limit) return;
      const cheats = new Map();
      asked.set(g, cheats);
      n += 1;
      for (let c = 0; c < count && n < limit; c++, n++) cheats.set(c, false);
    });
    const wants = new Map([[file.id, asked]]);
    const heads = this.records(wants);
    let left = limit;
    for (const [g, cheats] of asked) {
      left -= 1;
      for (const c of cheats.keys()) {
        left -= 1;
        const count = heads.get(`${file.id}/${g}/${c}`).line_count;
        if (count > 0 && left > 0) {
          cheats.set(c, true);
          left -= count;
        }
      }
    }
    const found = this.records(wants);
    const rows = [];
    const named = (kind, rec, count) => ({kind, text: rec.shown, count,
                                          converted: rec.converted === undefined ? null : rec.converted});
    for (const [g, cheats] of asked) {
      rows.push(named('group', found.get(`${file.id}/${g}`), file.counts[g]));
      for (const c of cheats.keys()) {
        const rec = found.get(`${file.id}/${g}/${c}`);
        rows.push(named('cheat', rec, rec.line_count));
        for (const line of rec.lines || []) rows.push({kind: 'line', text: line});
      }
    }
    return rows.slice(0, limit);
  }

  // ---- names ----------------------------------------------------------

  // The notes of a name typed in the page (a string for a cheats name,
  // bytes for a codes name), as the module gives them for a file's names.
  notesOf(name) {
    const codes = typeof name !== 'string';
    const data = codes ? name : this.engine.units16(name);
    const json = this.engine.inModule(data.length > 0 ? data : new Uint8Array(1), (at) =>
        this.engine.take(this.mod._tessa_name_notes(codes ? 1 : 0, at, data.length)).text);
    return JSON.parse(json).groups[0];
  }

  // What the page shows of a name being typed: its notes, or why it cannot be one.
  nameFacts(format, text, codesName) {
    try {
      const notes = this.notesOf(format === 'codes' ? this.codesBytes(text) : text);
      if (codesName) {
        const typed = this.notesOf(this.codesBytes(codesName));
        notes.converted = typed.shown;
        notes.lossy = notes.cut = false;
        notes.typed = true;
      }
      return notes;
    } catch (error) {
      return {error: error.message};
    }
  }

  // ---- the view ---------------------------------------------------------

  doc(id) {
    const doc = this.docs.get(id);
    if (!doc) throw new Error('no such document');
    return doc;
  }

  // Rows, cheats and cumulative row counts of a group, kept with it until
  // it or what is expanded in it changes.
  layoutOf(group) {
    if (group._c) return group._c;
    const n = group.pieces.length;
    const starts = new Float64Array(n + 1);
    const rowStarts = new Float64Array(n + 1);
    group.pieces.forEach((p, i) => {
      starts[i + 1] = starts[i] + pieceCheats(p);
      rowStarts[i + 1] = rowStarts[i] + (isRange(p) ? p.to - p.from :
          1 + (p.expanded ? this.linesOf(p).length / 2 : 0));
    });
    group._c = {starts, rowStarts, cheats: starts[n],
                rows: 1 + (group.expanded ? rowStarts[n] : 0)};
    return group._c;
  }

  // The row each group starts at, over the whole tree.
  groupStarts(doc) {
    if (doc._starts && doc._starts.state === doc.state && !doc._starts.stale) return doc._starts.at;
    const groups = doc.state.groups;
    const at = new Float64Array(groups.length + 1);
    groups.forEach((g, i) => { at[i + 1] = at[i] + this.layoutOf(g).rows; });
    doc._starts = {state: doc.state, at};
    return at;
  }

  // After a group or cheat was opened or closed.
  relayout(doc, group) {
    group._c = null;
    if (doc._starts) doc._starts.stale = true;
  }

  rowCount(doc) {
    if (doc.filter) return doc.filter.length / 2;
    const at = this.groupStarts(doc);
    return at[at.length - 1];
  }

  // The record a row shows: {gi, ci, li}, ci and li -1 where the row is a
  // group or a cheat.
  locate(doc, row) {
    if (doc.filter) return {gi: doc.filter[2 * row], ci: doc.filter[2 * row + 1], li: -1};
    const at = this.groupStarts(doc);
    const gi = slot(at, row);
    const group = doc.state.groups[gi];
    let r = row - at[gi];
    if (r === 0) return {gi, ci: -1, li: -1};
    r -= 1;
    const lay = this.layoutOf(group);
    const pi = slot(lay.rowStarts, r);
    const off = r - lay.rowStarts[pi];
    if (isRange(group.pieces[pi])) return {gi, ci: lay.starts[pi] + off, li: -1};
    return {gi, ci: lay.starts[pi], li: off - 1};
  }

  // The row of a record, opening what holds it; -1 when a search hides it.
  rowOf(doc, sel) {
    const {gi, ci, li} = sel;
    if (doc.filter) {
      // Entries are in tree order: by group, the group before its cheats.
      let lo = 0;
      let hi = doc.filter.length / 2;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        const g = doc.filter[2 * mid];
        const c = doc.filter[2 * mid + 1];
        if (g < gi || (g === gi && c < ci)) lo = mid + 1; else hi = mid;
      }
      return lo < doc.filter.length / 2 && doc.filter[2 * lo] === gi && doc.filter[2 * lo + 1] === ci ?
          lo : -1;
    }
    const group = doc.state.groups[gi];
    if (!group || ci >= this.layoutOf(group).cheats) return -1;
    if (ci >= 0 && !group.expanded) {
      group.expanded = true;
      this.relayout(doc, group);
    }
    if (li >= 0) {
      const cheat = this.materialize(doc, gi, ci);
      if (li >= this.linesOf(cheat).length / 2) return -1;
      if (!cheat.expanded) this.toggleCheat(doc, gi, ci);
    }
    const at = this.groupStarts(doc);
    if (ci < 0) return at[gi];
    const lay = this.layoutOf(group);
    const pi = slot(lay.starts, ci);
    const piece = group.pieces[pi];
    const row = at[gi] + 1 + lay.rowStarts[pi] + (isRange(piece) ? ci - lay.starts[pi] : 0);
    return li >= 0 ? row + 1 + li : row;
  }

  // The cheat at index ci of a group as an object of its own (a run of
  // untouched cheats is split around it). The tree means the same after.
  materialize(doc, gi, ci) {
    const group = doc.state.groups[gi];
    const lay = this.layoutOf(group);
    const pi = slot(lay.starts, ci);
    const piece = group.pieces[pi];
    if (!isRange(piece)) return piece;
    const c = piece.from + (ci - lay.starts[pi]);
    const cheat = {src: {file: piece.file, g: piece.g, c}, name: null, codes: null, lines: null,
                   expanded: false};
    const parts = [];
    if (c > piece.from) parts.push({...piece, to: c});
    parts.push(cheat);
    if (c + 1 < piece.to) parts.push({...piece, from: c + 1});
    group.pieces.splice(pi, 1, ...parts);
    this.relayout(doc, group);
    return cheat;
  }

  // A cheat's lines as words: its own, or its file's (read once).
  linesOf(cheat) {
    if (cheat.lines) return cheat.lines;
    if (!cheat._orig) {
      const rec = this.record(cheat.src.file, cheat.src.g, cheat.src.c);
      const words = [];
      for (const line of rec.lines) words.push(parseInt(line.slice(0, 8), 16), parseInt(line.slice(9), 16));
      cheat._orig = {lines: Uint32Array.from(words), count: rec.line_count};
    }
    return cheat._orig.lines;
  }

  toggleCheat(doc, gi, ci) {
    const group = doc.state.groups[gi];
    const cheat = this.materialize(doc, gi, ci);
    cheat.expanded = !cheat.expanded;
    this.relayout(doc, group);
  }

  // Opens or closes the group or cheat at a row.
  toggle(docId, row, open) {
    const doc = this.doc(docId);
    const sel = this.locate(doc, row);
    if (sel.li >= 0 || doc.filter) return this.view(doc, row);
    const group = doc.state.groups[sel.gi];
    if (sel.ci < 0) {
      if (open === undefined || open !== group.expanded) {
        group.expanded = !group.expanded;
        this.relayout(doc, group);
      }
    } else {
      const cheat = this.materialize(doc, sel.gi, sel.ci);
      if (open === undefined || open !== cheat.expanded) this.toggleCheat(doc, sel.gi, sel.ci);
    }
    return this.view(doc, this.rowOf(doc, sel));
  }

  // A group's totals as it is now: its code lines, and how many names in it
  // (its own and its cheats') the converter loses characters of, or cuts.
  // Kept with it: an edit makes a new group. What is as in a file comes
  // from the file's index; what was edited, from the edit.
  totalsOf(group) {
    if (group._t) return group._t;
    const t = {lines: 0, lossy: 0, cut: 0};
    const named = (record) => {
      if (record.codes) return;  // a codes name typed: nothing converted
      if (!record._n) record._n = this.notesOf(record.name);
      t.lossy += record._n.lossy ? 1 : 0;
      t.cut += record._n.cut ? 1 : 0;
    };
    if (group.name !== null || !group.src) {
      named(group);
    } else if (!group.codes) {
      const marks = this.files.get(group.src.file).marks[group.src.g];
      t.lossy += marks & 1;
      t.cut += (marks >> 1) & 1;
    }
    // Runs of a file's cheats: [file, g, from, to, which of lines, marks to take].
    const runs = [];
    for (const piece of group.pieces) {
      if (isRange(piece)) {
        runs.push([piece.file, piece.g, piece.from, piece.to, true, true]);
        continue;
      }
      const lines = piece.lines || (piece._orig && piece._orig.lines);
      if (lines) t.lines += lines.length / 2;
      if (piece.name !== null || !piece.src) named(piece);
      if (piece.src && (!lines || (piece.name === null && !piece.codes))) {
        runs.push([piece.src.file, piece.src.g, piece.src.c, piece.src.c + 1, !lines,
                   piece.name === null && !piece.codes]);
      }
    }
    const byFile = new Map();
    for (const run of runs) {
      if (!byFile.has(run[0])) byFile.set(run[0], []);
      byFile.get(run[0]).push(run);
    }
    for (const [fileId, list] of byFile) {
      const words = Uint32Array.from(list.flatMap(([, g, from, to]) => [g, from, to]));
      const data = this.engine.inModule(words, (at) =>
          this.engine.take(this.mod._tessa_file_totals(this.files.get(fileId).handle, at,
                                                       words.length)).data);
      const sums = new Uint32Array(data.buffer, 0, data.length / 4);
      list.forEach(([, , , , lines, marks], i) => {
        if (lines) t.lines += sums[3 * i];
        if (marks) {
          t.lossy += sums[3 * i + 1];
          t.cut += sums[3 * i + 2];
        }
      });
    }
    group._t = t;
    return t;
  }

  // What the page needs besides the rows.
  view(doc, select) {
    let cheats = 0;
    const totals = {lines: 0, lossy: 0, cut: 0};
    for (const g of doc.state.groups) {
      cheats += this.layoutOf(g).cheats;
      const t = this.totalsOf(g);
      totals.lines += t.lines;
      totals.lossy += t.lossy;
      totals.cut += t.cut;
    }
    return {rows: this.rowCount(doc), groups: doc.state.groups.length, cheats, ...totals,
            canUndo: doc.undo.length > 0, canRedo: doc.redo.length > 0,
            edited: doc.undo.length > 0, query: doc.query,
            select: select === undefined ? null : select};
  }

  // The rows [from, from + count) as the page draws them.
  rows(docId, from, count) {
    const doc = this.doc(docId);
    const total = this.rowCount(doc);
    const sels = [];
    for (let row = from; row < Math.min(total, from + count); row++) {
      sels.push(this.locate(doc, row));
    }
    // The records to read from the files: the untouched names and counts.
    const wants = new Map();
    const want = (file, g, c) => {
      if (!wants.has(file)) wants.set(file, new Map());
      const groups = wants.get(file);
      if (!groups.has(g)) groups.set(g, new Map());
      if (c >= 0) groups.get(g).set(c, false);
    };
    const cheatOf = (sel) => {
      const group = doc.state.groups[sel.gi];
      const lay = this.layoutOf(group);
      const pi = slot(lay.starts, sel.ci);
      const piece = group.pieces[pi];
      return isRange(piece) ? {src: {file: piece.file, g: piece.g, c: piece.from + sel.ci - lay.starts[pi]},
                               name: null, codes: null, lines: null, expanded: false, plain: true} :
                              piece;
    };
    const records = sels.map((sel) => {
      const group = doc.state.groups[sel.gi];
      if (sel.ci < 0) {
        if (group.src) want(group.src.file, group.src.g, -1);
        return group;
      }
      const cheat = cheatOf(sel);
      if (cheat.src) want(cheat.src.file, cheat.src.g, cheat.src.c);
      return cheat;
    });
    const found = this.records(wants);
    return sels.map((sel, i) => this.describe(doc, sel, records[i], found));
  }

  describe(doc, sel, record, found) {
    const group = sel.ci < 0;
    const key = record.src ? `${record.src.file}/${record.src.g}` + (group ? '' : `/${record.src.c}`) :
                             null;
    const original = key ? found.get(key) : null;
    if (sel.li >= 0) {
      const words = this.linesOf(record);
      return lineRow(hex8(words[2 * sel.li]) + ' ' + hex8(words[2 * sel.li + 1]), record.lines !== null);
    }
    let notes;
    let text;
    if (record.name === null) {
      notes = original;
      const codesFile = this.files.get(record.src.file).codes;
      text = codesFile ? original.shown : original.name !== undefined ? original.name :
          unitsText(original.name_units);
    } else {
      if (!record._n) record._n = this.notesOf(record.name);
      notes = record._n;
      text = typeof record.name === 'string' ? record.name : notes.shown;
    }
    let codesName = null;
    if (record.codes) {
      if (!record._cn) record._cn = this.notesOf(record.codes).shown;
      codesName = record._cn;
    }
    const edited = record.name !== null || record.codes !== null || !!record.added;
    if (group) {
      const n = this.layoutOf(record).cheats;
      return nameRow(true, notes, {
        text, codesName, edited,
        count: n === 0 && original && original.cheat_count < 0 ? original.cheat_count : n,
        expanded: record.expanded, expandable: true,
      });
    }
    const n = record.lines ? record.lines.length / 2 : record._orig ? record._orig.lines.length / 2 :
        Math.max(original.line_count, 0);
    const stored = record._orig ? record._orig.count : original ? original.line_count : 0;
    return nameRow(false, notes, {
      text, codesName, edited: edited || record.lines !== null,
      count: n === 0 && record.lines === null && stored < 0 ? stored : n,
      expanded: !!record.expanded && !doc.filter, expandable: !doc.filter,
    });
  }

  // The row of record {gi, ci, li} (ci, li -1 for none), opening what
  // holds it; -1 when the search hides it.
  find(docId, gi, ci, li) {
    const doc = this.doc(docId);
    return this.rowOf(doc, {gi, ci, li});
  }

  // Bytes of memory the module holds.
  memory() {
    return this.engine.memoryBytes();
  }

  // The whole of the name at a row, shown and as text to edit.
  fullName(docId, row) {
    const doc = this.doc(docId);
    const sel = this.locate(doc, row);
    const group = doc.state.groups[sel.gi];
    const record = sel.ci < 0 ? group : this.materialize(doc, sel.gi, sel.ci);
    if (record.name !== null) {
      if (!record._n) record._n = this.notesOf(record.name);
      return {shown: record._n.shown,
              text: typeof record.name === 'string' ? record.name : record._n.shown};
    }
    const rec = this.record(record.src.file, record.src.g, sel.ci < 0 ? -1 : record.src.c);
    const codesFile = this.files.get(record.src.file).codes;
    return {shown: rec.shown, text: codesFile ? rec.shown : rec.name !== undefined ? rec.name :
        unitsText(rec.name_units)};
  }

  // ---- search -----------------------------------------------------------

  search(docId, query) {
    const doc = this.doc(docId);
    doc.query = query;
    this.refilter(doc);
    return this.view(doc, doc.filter && doc.filter.length > 0 ? 0 : null);
  }

  // The rows a search shows: every group whose name holds the query and
  // every cheat whose name does, under its group.
  refilter(doc) {
    if (doc.query === '') {
      doc.filter = null;
      return;
    }
    const query = fold(doc.query);
    const units = this.engine.units16(doc.query);
    doc._hits = doc._hits && doc._hits.query === doc.query ? doc._hits : {query: doc.query, files: new Map()};
    const hitsOf = (fileId) => {
      if (!doc._hits.files.has(fileId)) {
        const file = this.files.get(fileId);
        const data = this.engine.inModule(units.length > 0 ? units : new Uint16Array(1), (at) =>
            this.engine.take(this.mod._tessa_file_search(file.handle, at, units.length)).data);
        const pairs = new Uint32Array(data.buffer, 0, data.length / 4);
        // Per group: whether its name holds the query, and which of its
        // cheats' names do, in order (a part of one typed array for all:
        // a search may find millions).
        const all = new Uint32Array(pairs.length / 2);
        let n = 0;
        const byGroup = new Map();
        for (let i = 0; i < pairs.length; i += 2) {
          let hits = byGroup.get(pairs[i]);
          if (!hits) {
            hits = {group: false, from: n, cheats: null};
            byGroup.set(pairs[i], hits);
          }
          if (pairs[i + 1] === 0xffffffff) hits.group = true; else all[n++] = pairs[i + 1];
        }
        const cheats = all.slice(0, n);
        let from = n;
        for (const hits of Array.from(byGroup.values()).reverse()) {
          hits.cheats = cheats.subarray(hits.from, from);
          from = hits.from;
        }
        doc._hits.files.set(fileId, byGroup);
      }
      return doc._hits.files.get(fileId);
    };
    // A record found by its name, or by the codes name it will have: one
    // typed by hand, else what the converter makes of a cheats-file name.
    const edited = (record, group) => {
      let text;
      if (record.name !== null) {
        text = typeof record.name === 'string' ? record.name : latin1(record.name);
      } else {
        // Its name as in its file (its converted name is not its codes name).
        const rec = this.record(record.src.file, record.src.g, group ? -1 : record.src.c);
        text = rec.name !== undefined ? rec.name : rec.name_units !== undefined ?
            unitsText(rec.name_units) : latin1(hexBytes(rec.name_bytes));
      }
      if (fold(text).includes(query)) return true;
      if (record.codes) return fold(latin1(record.codes)).includes(query);
      if (!record._n) record._n = this.notesOf(record.name);
      return record._n.converted !== undefined && fold(record._n.converted).includes(query);
    };
    const matches = (record, group) => {
      if (record.name !== null || record.codes) return edited(record, group);
      const hits = hitsOf(record.src.file).get(record.src.g);
      if (!hits) return false;
      if (group) return hits.group;
      const at = lowerBound(hits.cheats, record.src.c);
      return at < hits.cheats.length && hits.cheats[at] === record.src.c;
    };
    // Entries (group, cheat) in tree order: as many as the hits, and a
    // group's own where none of its cheats but its name is found.
    let size = 0;
    for (const group of doc.state.groups) {
      for (const piece of group.pieces) {
        if (isRange(piece)) {
          const hits = hitsOf(piece.file).get(piece.g);
          if (hits) size += lowerBound(hits.cheats, piece.to) - lowerBound(hits.cheats, piece.from);
        } else {
          size += 1;
        }
      }
      size += 1;
    }
    const entries = new Int32Array(2 * size);
    let used = 0;
    const push = (g, c) => {
      entries[used++] = g;
      entries[used++] = c;
    };
    doc.state.groups.forEach((group, gi) => {
      const cheats = [];
      let ci = 0;
      for (const piece of group.pieces) {
        if (isRange(piece)) {
          const hits = hitsOf(piece.file).get(piece.g);
          if (hits) {
            for (let i = lowerBound(hits.cheats, piece.from);
                 i < hits.cheats.length && hits.cheats[i] < piece.to; i++) {
              cheats.push(ci + hits.cheats[i] - piece.from);
            }
          }
        } else if (matches(piece, false)) {
          cheats.push(ci);
        }
        ci += pieceCheats(piece);
      }
      if (cheats.length > 0 || matches(group, true)) {
        push(gi, -1);
        for (const c of cheats) push(gi, c);
      }
    });
    doc.filter = entries.slice(0, used);
  }

  // ---- edits ------------------------------------------------------------

  // Runs an edit on a copy of the tree, keeps the old tree for undo, and
  // answers with the view and the row to select.
  edit(docId, action, args) {
    const doc = this.doc(docId);
    const fn = this.actions[action];
    if (!fn) throw new Error('no such edit: ' + action);
    const sel = args.row === undefined || args.row === null || args.row < 0 ? null :
        this.locate(doc, args.row);
    const before = doc.state;
    let after;
    try {
      after = fn.call(this, doc, sel, args);
    } catch (error) {
      return {error: error.message, view: this.view(doc, args.row)};
    }
    doc.undo.push({state: before, sel});
    doc.redo = [];
    doc.state = after.state;
    this.refilter(doc);
    return {view: this.view(doc, after.select ? this.rowOf(doc, after.select) : null)};
  }

  undo(docId) {
    return this.swap(this.doc(docId), 'undo', 'redo');
  }
  redo(docId) {
    return this.swap(this.doc(docId), 'redo', 'undo');
  }
  swap(doc, from, to) {
    const entry = doc[from].pop();
    if (!entry) return {view: this.view(doc)};
    doc[to].push({state: doc.state, sel: entry.sel});
    doc.state = entry.state;
    this.refilter(doc);
    const sel = entry.sel && doc.state.groups[entry.sel.gi] ? entry.sel : null;
    let row = null;
    if (sel) {
      const cheats = this.layoutOf(doc.state.groups[sel.gi]).cheats;
      row = this.rowOf(doc, sel.ci < cheats ? sel : {gi: sel.gi, ci: -1, li: -1});
    }
    return {view: this.view(doc, row)};
  }

  // A shallow copy of a group to change: its own list of pieces.
  static groupCopy(group) {
    return {...group, pieces: group.pieces.slice(), _c: null, _t: null};
  }

  // A new tree with group gi replaced by what change(copy) makes of a copy.
  withGroup(doc, gi, change) {
    const groups = doc.state.groups.slice();
    const copy = Workshop.groupCopy(groups[gi]);
    groups[gi] = copy;
    change(copy);
    return {groups};
  }

  // In a group copy: the cheat at ci as an object of its own (a run of
  // untouched cheats split around it), replaced by a copy to change.
  cheatCopy(copy, ci) {
    const lay = this.layoutOf(copy);
    const pi = slot(lay.starts, ci);
    const piece = copy.pieces[pi];
    let cheat;
    if (isRange(piece)) {
      const c = piece.from + (ci - lay.starts[pi]);
      cheat = {src: {file: piece.file, g: piece.g, c}, name: null, codes: null, lines: null,
               expanded: false};
      const parts = [];
      if (c > piece.from) parts.push({...piece, to: c});
      parts.push(cheat);
      if (c + 1 < piece.to) parts.push({...piece, from: c + 1});
      copy.pieces.splice(pi, 1, ...parts);
    } else {
      cheat = {...piece};
      copy.pieces[pi] = cheat;
    }
    copy._c = null;
    return cheat;
  }

  // Takes the cheat at ci out of a group copy and returns it.
  takeCheat(copy, ci) {
    const cheat = this.cheatCopy(copy, ci);
    copy.pieces.splice(copy.pieces.indexOf(cheat), 1);
    copy._c = null;
    return cheat;
  }

  // Puts a cheat object into a group copy at cheat index `at`.
  putCheat(copy, at, cheat) {
    const lay = this.layoutOf(copy);
    if (at >= lay.cheats) {
      copy.pieces.push(cheat);
    } else {
      const pi = slot(lay.starts, at);
      const piece = copy.pieces[pi];
      const off = at - lay.starts[pi];
      if (isRange(piece) && off > 0) {
        copy.pieces.splice(pi, 1, {...piece, to: piece.from + off}, cheat,
                           {...piece, from: piece.from + off});
      } else {
        copy.pieces.splice(pi, 0, cheat);
      }
    }
    copy._c = null;
  }

  // A cheat's lines to change: a copy of its own or of its file's.
  linesCopy(cheat) {
    return Array.from(this.linesOf(cheat));
  }

  nameFor(doc, text) {
    return doc.format === 'codes' ? this.codesBytes(text) : text;
  }

  // codesNameBytes, with the character it refuses shown as tessadump shows
  // it in a name.
  codesBytes(text) {
    return codesNameBytes(text, (ch) => this.engine.shownName(ch));
  }

  // A copy of a group and everything in it that may be opened or changed on
  // its own: for a duplicate, or a group merged from another document.
  cloneGroup(group) {
    return {...group, _c: null,
            pieces: group.pieces.map((p) => (isRange(p) ? {...p} : {...p, _c: null}))};
  }
}

// Each edit: (doc, sel, args) -> {state, select}. sel is the record at the
// row the edit is about, {gi, ci, li}, or null.
Workshop.prototype.actions = {
  rename(doc, sel, {text}) {
    const name = this.nameFor(doc, text);
    if (sel.li >= 0) throw new Error('a code line has no name');
    const state = this.withGroup(doc, sel.gi, (copy) => {
      const record = sel.ci < 0 ? copy : this.cheatCopy(copy, sel.ci);
      record.name = name;
      record._n = null;
    });
    return {state, select: sel};
  },

  // The codes name a cheats-file name becomes, typed by hand ('' goes back
  // to the converted name).
  codesName(doc, sel, {text}) {
    if (sel.li >= 0) throw new Error('a code line has no name');
    const bytes = text === '' ? null : this.codesBytes(text);
    const state = this.withGroup(doc, sel.gi, (copy) => {
      const record = sel.ci < 0 ? copy : this.cheatCopy(copy, sel.ci);
      record.codes = bytes;
      record._cn = null;
    });
    return {state, select: sel};
  },

  addGroup(doc, sel) {
    const groups = doc.state.groups.slice();
    const at = sel ? sel.gi + 1 : groups.length;
    groups.splice(at, 0, {src: null, name: this.nameFor(doc, NEW_GROUP), codes: null, pieces: [],
                          expanded: true, added: true});
    return {state: {groups}, select: {gi: at, ci: -1, li: -1}};
  },

  addCheat(doc, sel) {
    if (!sel) throw new Error('choose the group to add a cheat to');
    const at = sel.ci < 0 ? 0 : sel.ci + 1;
    const state = this.withGroup(doc, sel.gi, (copy) => {
      this.putCheat(copy, at, {src: null, name: this.nameFor(doc, NEW_CHEAT), codes: null,
                               lines: new Uint32Array(0), expanded: false, added: true});
    });
    return {state, select: {gi: sel.gi, ci: at, li: -1}};
  },

  addLine(doc, sel) {
    if (!sel || sel.ci < 0) throw new Error('choose the cheat to add a code line to');
    let at = 0;
    const state = this.withGroup(doc, sel.gi, (copy) => {
      const cheat = this.cheatCopy(copy, sel.ci);
      const words = this.linesCopy(cheat);
      at = sel.li >= 0 ? sel.li + 1 : words.length / 2;
      words.splice(2 * at, 0, 0, 0);
      cheat.lines = Uint32Array.from(words);
      cheat.expanded = true;
    });
    return {state, select: {gi: sel.gi, ci: sel.ci, li: at}};
  },

  duplicate(doc, sel) {
    if (!sel) throw new Error('choose what to duplicate');
    if (sel.ci < 0) {
      const groups = doc.state.groups.slice();
      groups.splice(sel.gi + 1, 0, this.cloneGroup(groups[sel.gi]));
      return {state: {groups}, select: {gi: sel.gi + 1, ci: -1, li: -1}};
    }
    if (sel.li < 0) {
      const state = this.withGroup(doc, sel.gi, (copy) => {
        const cheat = this.cheatCopy(copy, sel.ci);
        this.putCheat(copy, sel.ci + 1, {...cheat, _c: null});
      });
      return {state, select: {gi: sel.gi, ci: sel.ci + 1, li: -1}};
    }
    const state = this.withGroup(doc, sel.gi, (copy) => {
      const cheat = this.cheatCopy(copy, sel.ci);
      const words = this.linesCopy(cheat);
      words.splice(2 * sel.li + 2, 0, words[2 * sel.li], words[2 * sel.li + 1]);
      cheat.lines = Uint32Array.from(words);
    });
    return {state, select: {gi: sel.gi, ci: sel.ci, li: sel.li + 1}};
  },

  remove(doc, sel) {
    if (!sel) throw new Error('choose what to delete');
    if (sel.ci < 0) {
      const groups = doc.state.groups.slice();
      groups.splice(sel.gi, 1);
      const gi = Math.min(sel.gi, groups.length - 1);
      return {state: {groups}, select: gi >= 0 ? {gi, ci: -1, li: -1} : null};
    }
    if (sel.li < 0) {
      let left = 0;
      const state = this.withGroup(doc, sel.gi, (copy) => {
        this.takeCheat(copy, sel.ci);
        left = this.layoutOf(copy).cheats;
      });
      return {state, select: left > 0 ? {gi: sel.gi, ci: Math.min(sel.ci, left - 1), li: -1} :
                                        {gi: sel.gi, ci: -1, li: -1}};
    }
    let left = 0;
    const state = this.withGroup(doc, sel.gi, (copy) => {
      const cheat = this.cheatCopy(copy, sel.ci);
      const words = this.linesCopy(cheat);
      words.splice(2 * sel.li, 2);
      cheat.lines = Uint32Array.from(words);
      left = words.length / 2;
    });
    return {state, select: left > 0 ? {gi: sel.gi, ci: sel.ci, li: Math.min(sel.li, left - 1)} :
                                      {gi: sel.gi, ci: sel.ci, li: -1}};
  },

  // One place up (-1) or down (+1): a group among the groups, a cheat among
  // its group's cheats and on into the group before or after, a code line
  // among its cheat's lines.
  move(doc, sel, {by}) {
    if (!sel) throw new Error('choose what to move');
    const groups = doc.state.groups;
    if (sel.ci < 0) {
      const to = sel.gi + by;
      if (to < 0 || to >= groups.length) throw new Error('nothing to move past');
      return this.actions.moveTo.call(this, doc, sel, {to: {gi: to, ci: -1, li: -1}, after: by > 0});
    }
    if (sel.li < 0) {
      const count = this.layoutOf(groups[sel.gi]).cheats;
      let to = {gi: sel.gi, ci: sel.ci + by, li: -1};
      if (to.ci < 0 || to.ci >= count) {
        const gi = sel.gi + by;
        if (gi < 0 || gi >= groups.length) throw new Error('nothing to move past');
        // Into the group before (at its end) or after (at its start).
        to = {gi, ci: by < 0 ? this.layoutOf(groups[gi]).cheats : 0, li: -1, into: true};
      }
      return this.actions.moveTo.call(this, doc, sel, {to, after: by > 0 && !to.into});
    }
    const lines = this.linesOf(this.materialize(doc, sel.gi, sel.ci)).length / 2;
    const li = sel.li + by;
    if (li < 0 || li >= lines) throw new Error('nothing to move past');
    return this.actions.moveTo.call(this, doc, sel, {to: {gi: sel.gi, ci: sel.ci, li}, after: by > 0});
  },

  // Moves the record at sel next to `to` (before it, or after it with
  // `after`): a group among the groups; a cheat before or after a cheat, or
  // into a group (to.ci -1: at its end); a code line before or after a
  // line, or into a cheat (to.li -1: at its end).
  moveTo(doc, sel, {to, toRow, after}) {
    if (!sel) throw new Error('choose what to move');
    if (toRow !== undefined) to = this.locate(doc, toRow);
    const groups = doc.state.groups.slice();
    if (sel.ci < 0) {
      if (to.ci >= 0) throw new Error('a group goes among the groups');
      const [group] = groups.splice(sel.gi, 1);
      let at = to.gi + (after ? 1 : 0);
      if (sel.gi < at) at -= 1;
      groups.splice(at, 0, group);
      return {state: {groups}, select: {gi: at, ci: -1, li: -1}};
    }
    if (sel.li < 0) {
      if (to.li >= 0) throw new Error('a cheat goes among the cheats');
      const from = Workshop.groupCopy(groups[sel.gi]);
      groups[sel.gi] = from;
      const cheat = this.takeCheat(from, sel.ci);
      const into = to.gi === sel.gi ? from : Workshop.groupCopy(groups[to.gi]);
      groups[to.gi] = into;
      let at = to.into ? to.ci : to.ci < 0 ? this.layoutOf(into).cheats : to.ci + (after ? 1 : 0);
      if (to.gi === sel.gi && !to.into && to.ci >= 0 && sel.ci < at) at -= 1;
      this.putCheat(into, at, cheat);
      return {state: {groups}, select: {gi: to.gi, ci: at, li: -1}};
    }
    if (to.ci < 0) throw new Error('a code line goes among the code lines');
    const from = Workshop.groupCopy(groups[sel.gi]);
    groups[sel.gi] = from;
    const source = this.cheatCopy(from, sel.ci);
    const words = this.linesCopy(source);
    const moved = words.splice(2 * sel.li, 2);
    source.lines = Uint32Array.from(words);
    const into = to.gi === sel.gi ? from : Workshop.groupCopy(groups[to.gi]);
    groups[to.gi] = into;
    const target = to.gi === sel.gi && to.ci === sel.ci ? source : this.cheatCopy(into, to.ci);
    const lines = target === source ? words : this.linesCopy(target);
    let at = to.li < 0 ? lines.length / 2 : to.li + (after ? 1 : 0);
    if (target === source && to.li >= 0 && sel.li < at) at -= 1;
    lines.splice(2 * at, 0, ...moved);
    target.lines = Uint32Array.from(lines);
    target.expanded = true;
    return {state: {groups}, select: {gi: to.gi, ci: to.ci, li: at}};
  },

  editLine(doc, sel, {text}) {
    if (!sel || sel.li < 0) throw new Error('choose the code line to change');
    const words = parseLines(text);
    if (words.length !== 2) throw new Error('a code line is two hexadecimal words');
    const state = this.withGroup(doc, sel.gi, (copy) => {
      const cheat = this.cheatCopy(copy, sel.ci);
      const lines = this.linesCopy(cheat);
      lines[2 * sel.li] = words[0];
      lines[2 * sel.li + 1] = words[1];
      cheat.lines = Uint32Array.from(lines);
    });
    return {state, select: sel};
  },

  // Lines pasted after the line at sel, or at the end of the cheat at sel.
  pasteLines(doc, sel, {text}) {
    if (!sel || sel.ci < 0) throw new Error('choose the cheat to paste code lines into');
    const words = parseLines(text);
    if (words.length === 0) throw new Error('no code lines to paste');
    let at = 0;
    const state = this.withGroup(doc, sel.gi, (copy) => {
      const cheat = this.cheatCopy(copy, sel.ci);
      const lines = this.linesOf(cheat);
      at = sel.li >= 0 ? sel.li + 1 : lines.length / 2;
      // Set in place rather than spread: a paste may be tens of thousands of lines.
      const joined = new Uint32Array(lines.length + words.length);
      joined.set(lines.subarray(0, 2 * at));
      joined.set(words, 2 * at);
      joined.set(lines.subarray(2 * at), 2 * at + words.length);
      cheat.lines = joined;
      cheat.expanded = true;
    });
    return {state, select: {gi: sel.gi, ci: sel.ci, li: at + words.length / 2 - 1}};
  },

  // A paste previewed (pastePreview) goes in. Text with groups of its own
  // ("[Group]" lines, or tessadump's text) gives new groups, after the
  // group of the selected record (at the end when nothing is selected).
  // A list of cheats alone goes after the selected cheat (the cheat of a
  // selected code line), or at the end of the selected group; with nothing
  // selected, it is a new group at the end, named as tessapack names it.
  paste(doc, sel, {paste}) {
    const pending = this.pastes.get(paste);
    if (!pending || pending.doc !== doc.id) throw new Error('nothing to paste: read the text again');
    const file = this.files.get(pending.file);
    const pasted = file.counts.map((n, g) => ({
      src: {file: file.id, g}, name: null, codes: null, expanded: true,
      pieces: n > 0 ? [{range: true, file: file.id, g, from: 0, to: n}] : [],
    }));
    if (pending.groups || !sel) {
      if (pasted.length === 0) throw new Error('nothing understood to paste');
      const at = sel ? sel.gi + 1 : doc.state.groups.length;
      const groups = doc.state.groups.slice();
      groups.splice(at, 0, ...pasted);
      this.pastes.delete(paste);
      return {state: {groups}, select: {gi: at, ci: -1, li: -1}};
    }
    if (pasted.length === 0 || pasted[0].pieces.length === 0) {
      throw new Error('no cheats understood to paste');
    }
    const at = sel.ci < 0 ? this.layoutOf(doc.state.groups[sel.gi]).cheats : sel.ci + 1;
    const state = this.withGroup(doc, sel.gi, (copy) => {
      this.putCheat(copy, at, pasted[0].pieces[0]);
      copy.expanded = true;
    });
    this.pastes.delete(paste);
    return {state, select: {gi: sel.gi, ci: at, li: -1}};
  },

  // The groups of another open document, as they are now, after this one's.
  merge(doc, sel, {other}) {
    const from = this.doc(other);
    if (from === doc) throw new Error('a file cannot be merged into itself');
    for (const file of this.files.values()) {
      if (file.docs.has(from.id)) file.docs.add(doc.id);
    }
    const groups = doc.state.groups.concat(from.state.groups.map((g) => this.cloneGroup(g)));
    return {state: {groups}, select: {gi: doc.state.groups.length, ci: -1, li: -1}};
  },
};

// ---- saving ---------------------------------------------------------------

// Saves a document as a codes file, a cheats file, or JSON in the shape
// tessadump --json prints or text as tessadump prints it (both of the file
// in the document's own format). Answers with the
// file's name and a blob of its bytes, or tessapack's message and the row
// of the record it is about.
Workshop.prototype.save = function save(docId, format) {
  const doc = this.doc(docId);
  const {mod, engine} = this;
  const dump = format === 'json' ? 1 : format === 'text' ? 2 : 0;
  const codes = dump !== 0 ? doc.format === 'codes' : format === 'codes';
  const base = this.files.get(doc.base);
  const saver = mod._tessa_save_begin(codes ? 1 : 0, base ? base.handle : 0);
  const held = [];
  const put = (data) => {
    if (!data || data.length === 0) return 0;
    const at = engine.alloc(data.byteLength);
    mod.HEAPU8.set(new Uint8Array(data.buffer, data.byteOffset, data.byteLength), at);
    held.push(at);
    return at;
  };
  // A record's name as the module takes it: kind, where, length, codes name.
  const nameArgs = (record) => {
    const kind = record.name === null ? 0 : typeof record.name === 'string' ? 1 : 2;
    const data = kind === 1 ? engine.units16(record.name) : kind === 2 ? record.name : null;
    return [kind, put(data), data ? data.length : 0, put(record.codes),
            record.codes ? record.codes.length : -1];
  };
  const handle = (src) => (src ? this.files.get(src.file).handle : 0);
  let ok = true;
  try {
    for (const group of doc.state.groups) {
      const cheats = this.layoutOf(group).cheats;
      ok = mod._tessa_save_group(saver, handle(group.src), group.src ? group.src.g : 0,
                                 ...nameArgs(group), cheats === 0 ? 1 : 0) === 1;
      for (const piece of group.pieces) {
        if (!ok) break;
        if (isRange(piece)) {
          ok = mod._tessa_save_cheats(saver, handle(piece), piece.g, piece.from, piece.to) === 1;
        } else {
          const lines = piece.lines;
          ok = mod._tessa_save_cheat(saver, handle(piece.src), piece.src ? piece.src.g : 0,
                                     piece.src ? piece.src.c : 0, ...nameArgs(piece),
                                     lines && lines.length > 0 ? 0 : 1, put(lines),
                                     lines ? lines.length / 2 : -1) === 1;
        }
      }
      if (!ok || mod._tessa_save_end_group(saver) !== 1) break;
      while (held.length > 0) mod._free(held.pop());
    }
  } finally {
    while (held.length > 0) mod._free(held.pop());
  }
  const r = engine.take(mod._tessa_save_finish(saver, dump), true);
  const stem = doc.name.replace(/\.[^.]*$/, '') || doc.name;
  const name = stem + (dump === 1 ? '.json' : dump === 2 ? '.txt' : codes ? '.codes' : '.cheats');
  if (r.status !== 0) {
    const line = r.text.split('\n')[0];
    const m = /^groups\[(\d+)\](?:\.cheats\[(\d+)\](?:\.lines\[(\d+)\])?)?/.exec(line);
    let row = null;
    if (m && doc.state.groups[+m[1]]) {
      doc.query = '';
      doc.filter = null;
      row = this.rowOf(doc, {gi: +m[1], ci: m[2] === undefined ? -1 : +m[2], li: -1});
    }
    return {ok: false, line: `${doc.shownName}: ${line}`, view: this.view(doc, row)};
  }
  return {ok: true, name, size: r.data.size, blob: r.data};
};

if (typeof module !== 'undefined') {
  module.exports = {Workshop, parseLines, codesNameBytes};
}
