// Compacted copies read by independent readers: for every Jet fixture,
// `mdbmaint compact` writes a copy that the oracle reads with exactly the
// rows it reads from the source, table by table (system tables included).
// Table ids (MSysObjects.Id, MSysACEs.ObjectId) may move with their
// definition pages; they are compared as the objects they name instead.
//
//   node compact_oracle_test.mjs --mdbmaint PATH --fixtures DIR --oracle mdbtools|mdb-reader [--bench PATH]
//
// With --bench (the compact_bench tool), also databases grown from fixtures
// to thousands of pages, so that usage maps of both kinds are read.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import test from "node:test";

import { compareDatabasesWithOracle, formatResult, oracleSide } from "../oracle/compare.mjs";
import { fixtureFiles, isAceFile, isEncryptedFixture, parseOptions } from "../oracle/fixture_files.mjs";

const { mdbmaint, fixtures, oracle, bench } = parseOptions(process.argv.slice(2), ["mdbmaint", "fixtures", "oracle"]);
const files = fixtureFiles(fixtures);

const IDS_MOVE = [
  { table: "MSysObjects", column: "Id", reason: "a table's id is the page of its definition, which moves" },
  { table: "MSysACEs", column: "ObjectId", reason: "compared below as the object it names" },
];

// Permission rows with the object id replaced by the object's name and type.
function acesByObject(side) {
  const objects = side.tables.get("MSysObjects");
  const aces = side.tables.get("MSysACEs");
  if (!objects || !aces) return [];
  const col = (t, name) => t.columnNames.indexOf(name);
  const names = new Map(objects.rows.map((r) => [String(r[col(objects, "Id")]),
                                                `${r[col(objects, "Name")]}/${r[col(objects, "Type")]}`]));
  const at = col(aces, "ObjectId");
  return aces.rows
    .map((r) => JSON.stringify(r.map((v, i) => (i === at ? names.get(String(v)) ?? `unknown ${v}` : v))))
    .sort();
}

// Compacts a private copy of the fixture (other tests may hold the shared
// file locked while they work on it).
function compact(fixture, dir) {
  const source = path.join(dir, "source" + path.extname(fixture));
  fs.copyFileSync(fixture, source);
  const copy = path.join(dir, "copy.mdb");
  const run = spawnSync(mdbmaint, ["compact", source, copy], { encoding: "utf8" });
  return { run, source, copy };
}

for (const file of files.filter((f) => !isAceFile(f) && !isEncryptedFixture(f))) {
  test(`${oracle} reads the compacted copy as the source: ${path.relative(fixtures, file)}`, (t) => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "qdl-compact-oracle-"));
    try {
      const { run, source, copy } = compact(file, dir);
      assert.equal(run.status, 0, `mdbmaint compact failed: ${run.stderr}`);
      assert.ok(fs.statSync(copy).size <= fs.statSync(source).size, "the copy is longer than the source");
      const result = compareDatabasesWithOracle({ source, copy, oracle, ignore: IDS_MOVE });
      for (const note of result.notes) t.diagnostic(note);
      assert.ok(result.ok, formatResult(file, result));
      assert.deepEqual(acesByObject(oracleSide(oracle, copy)), acesByObject(oracleSide(oracle, source)),
                       "permissions name other objects after the compaction");
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
}

for (const file of files.filter(isAceFile)) {
  test(`mdbmaint compact refuses an ACE file and writes nothing: ${path.relative(fixtures, file)}`, () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "qdl-compact-oracle-"));
    try {
      const { run, copy } = compact(file, dir);
      assert.equal(run.status, 2, `exit status; stderr: ${run.stderr}`);
      assert.match(run.stderr, /ACE/);
      assert.ok(!fs.existsSync(copy), "a destination was left behind");
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
}

for (const file of files.filter(isEncryptedFixture)) {
  test(`mdbmaint compact refuses an encrypted database and writes nothing: ${path.relative(fixtures, file)}`, () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "qdl-compact-oracle-"));
    try {
      const before = fs.readFileSync(file);
      const { run, source, copy } = compact(file, dir);
      assert.equal(run.status, 2, `exit status; stderr: ${run.stderr}`);
      assert.match(run.stderr, /encrypted/);
      assert.ok(!fs.existsSync(copy), "a destination was left behind");
      assert.ok(fs.readFileSync(source).equals(before), "the source was changed");
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
}

const GROWN = [
  { fixture: "V2000/compIndexTestV2000.mdb", table: "Table1", copies: 300 },
  { fixture: "V1997/testIndexCodesV1997.mdb", table: "Table1", copies: 1000 },
];

for (const g of bench ? GROWN : []) {
  test(`${oracle} reads a compacted large database as its source: ${g.fixture} grown ${g.copies} times`, (t) => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "qdl-compact-oracle-"));
    try {
      const run = spawnSync(bench, [path.join(fixtures, g.fixture), g.table, String(g.copies), dir], { encoding: "utf8" });
      assert.equal(run.status, 0, `compact_bench failed: ${run.stderr}`);
      const source = path.join(dir, "big.mdb");
      const copy = path.join(dir, "compacted.mdb");
      const result = compareDatabasesWithOracle({ source, copy, oracle, ignore: IDS_MOVE });
      for (const note of result.notes) t.diagnostic(note);
      assert.ok(result.ok, formatResult(source, result));
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
}
