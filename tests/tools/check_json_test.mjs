// mdbmaint check --json read back by node's own JSON parser, on every
// fixture and on damaged copies of some: every line is a JSON object; each
// finding has its members, names its table, index and column exactly where
// its text does, and says what the text report says; the summary counts
// what came before it; the exit status follows the summary.
//
//   node check_json_test.mjs --mdbmaint PATH --fixtures DIR

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import test from "node:test";

import { fixtureFiles, isOfficeEncryptedFixture, parseOptions } from "../oracle/fixture_files.mjs";

const { mdbmaint, fixtures } = parseOptions(process.argv.slice(2), ["mdbmaint", "fixtures"]);

const KINDS = ["catalog", "page", "usage map", "row", "long value", "index", "row count"];
const FINDING_KEYS = ["type", "kind", "page", "table", "index", "column", "object", "message"];
const SUMMARY_KEYS = ["type", "file", "tables", "rows", "defects", "notes", "sound"];

function run(args) {
  const r = spawnSync(mdbmaint, args, { encoding: "utf8", maxBuffer: 64 << 20 });
  if (r.error) throw r.error;
  return r;
}

// Copies of a fixture with bytes overwritten on a few pages, the same every run.
function damagedCopies(file, dir, count) {
  const bytes = fs.readFileSync(file);
  const pageSize = bytes[0x14] === 0 ? 2048 : 4096;
  const pages = Math.floor(bytes.length / pageSize);
  let seed = 12345;
  const next = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  const copies = [];
  for (let c = 0; c < count; ++c) {
    const copy = Buffer.from(bytes);
    for (let k = 0; k < 4; ++k) {
      const at = (1 + next(pages - 1)) * pageSize + next(pageSize - 64);
      for (let i = 0; i < 1 + next(48); ++i) copy[at + i] = next(256);
    }
    const name = path.join(dir, `${path.basename(file, ".mdb")}-${c}.mdb`);
    fs.writeFileSync(name, copy);
    copies.push(name);
  }
  return copies;
}

function checkFinding(f, line) {
  for (const key of Object.keys(f)) assert.ok(FINDING_KEYS.includes(key), `unknown member ${key} in ${line}`);
  assert.ok(KINDS.includes(f.kind), line);
  assert.ok(Number.isInteger(f.page) && f.page >= 0, line);
  assert.equal(typeof f.object, "string", line);
  assert.equal(typeof f.message, "string", line);
  for (const name of ["table", "index", "column"]) {
    if (!(name in f)) continue;
    assert.equal(typeof f[name], "string", line);
    assert.notEqual(f[name], "", `empty ${name} in ${line}`);
  }
  // Named as a field exactly where the text names it.
  assert.equal("table" in f, f.object.startsWith('table "'), line);
  if ("table" in f) assert.ok(f.object.startsWith(`table "${f.table}"`), line);
  if ("index" in f) assert.ok(f.object.includes(`, index "${f.index}"`), line);
  else assert.ok(!f.object.includes(', index "'), line);
  if ("column" in f) assert.ok(f.object.includes(`, column "${f.column}"`), line);
}

function checkFile(file) {
  const json = run(["check", "--json", file]);
  const text = run(["check", file]);
  if (text.status === 2) {
    assert.equal(json.status, 2, json.stderr);
    assert.equal(json.stdout, "");
    return { defects: 0, unreadable: 1 };
  }
  assert.equal(json.stderr, "", "--json writes nothing on standard error but errors");
  const lines = json.stdout.split("\n");
  assert.equal(lines.pop(), "", "the output ends with a newline");
  const objects = lines.map((line) => [JSON.parse(line), line]);
  const [summary] = objects.pop();
  const defects = objects.filter(([o]) => o.type === "defect");
  const notes = objects.filter(([o]) => o.type === "note");
  assert.equal(defects.length + notes.length, objects.length, "every line before the summary is a defect or a note");
  for (const [f, line] of objects) checkFinding(f, line);

  assert.equal(summary.type, "summary");
  assert.deepEqual(Object.keys(summary).sort(), [...SUMMARY_KEYS].sort());
  assert.equal(summary.file, file);
  assert.equal(summary.defects, defects.length);
  assert.equal(summary.notes, notes.length);
  assert.equal(summary.sound, defects.length === 0);
  assert.equal(json.status, summary.sound ? 0 : 1);
  assert.equal(text.status, json.status);

  // The same findings as the text report, in the same order.
  const textDefects = text.stdout.split("\n").filter((l) => l !== "");
  assert.deepEqual(
    defects.map(([d]) => `page ${d.page}: ${d.kind}: ${d.object}: ${d.message}`),
    textDefects,
  );
  const textNotes = text.stderr.split("\n").filter((l) => l.startsWith("note: "));
  assert.deepEqual(notes.map(([n]) => `note: ${n.object}: ${n.message}`), textNotes);
  assert.ok(text.stderr.includes(`${summary.tables} tables, ${summary.rows} rows, ${summary.defects} defects`));
  return { defects: defects.length, notes: notes.length, unreadable: 0 };
}

// ACE files too; the one under Office's encryption is refused before any check.
const files = fixtureFiles(fixtures).filter((f) => !isOfficeEncryptedFixture(f));
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "qdl-check-json-"));
test.after(() => fs.rmSync(scratch, { recursive: true, force: true }));

test("every fixture: --json reads back and agrees with the text report", () => {
  let notes = 0;
  for (const file of files) notes += checkFile(file).notes ?? 0;
  assert.ok(notes > 0, "no fixture gave a note");
});

test("damaged copies: --json reads back and agrees with the text report", () => {
  let defects = 0;
  for (const file of files.filter((_, i) => i % 4 === 0))
    for (const copy of damagedCopies(file, scratch, 3)) defects += checkFile(copy).defects;
  assert.ok(defects > 20, `only ${defects} defects found in the damaged copies`);
});
