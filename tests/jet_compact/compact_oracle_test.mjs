// Compacted copies read by independent readers: for every Jet fixture,
// `mdbmaint compact` writes a copy that the oracle reads with exactly the
// rows it reads from the source, table by table (system tables included).
// Object ids (MSysObjects.Id, MSysACEs.ObjectId, the navigation pane's and
// MSysComplexColumns' ids: tests/oracle/object_ids.mjs) may move with their
// tables' definition pages; they are compared as the objects they name.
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

import { compareDatabasesWithOracle, compareSides, formatResult, mdbmaintSide, oracleSide } from "../oracle/compare.mjs";
import { fixtureFiles, isEncryptedFixture, isOfficeEncryptedFixture, parseOptions } from "../oracle/fixture_files.mjs";
import { IDS_MOVE, rowsByObject } from "../oracle/object_ids.mjs";

const { mdbmaint, fixtures, oracle, bench } = parseOptions(process.argv.slice(2), ["mdbmaint", "fixtures", "oracle"]);
const files = fixtureFiles(fixtures);

// Compacts a private copy of the fixture (other tests may hold the shared
// file locked while they work on it), under the fixture's own name, which
// the known gaps of the readers name.
function compact(fixture, dir) {
  const source = path.join(dir, path.basename(fixture));
  fs.copyFileSync(fixture, source);
  const copy = path.join(dir, "copy" + path.extname(fixture));
  const run = spawnSync(mdbmaint, ["compact", source, copy], { encoding: "utf8" });
  return { run, source, copy };
}

for (const file of files.filter((f) => !isOfficeEncryptedFixture(f))) {
  test(`${oracle} reads the compacted copy as the source: ${path.relative(fixtures, file)}`, (t) => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "qdl-compact-oracle-"));
    try {
      const { run, source, copy } = compact(file, dir);
      assert.equal(run.status, 0, `mdbmaint compact failed: ${run.stderr}`);
      assert.ok(fs.statSync(copy).size <= fs.statSync(source).size, "the copy is longer than the source");
      const result = compareDatabasesWithOracle({ source, copy, oracle, ignore: IDS_MOVE });
      for (const note of result.notes) t.diagnostic(note);
      assert.ok(result.ok, formatResult(file, result));
      assert.deepEqual(rowsByObject(oracleSide(oracle, copy)), rowsByObject(oracleSide(oracle, source)),
                       "object ids name other objects after the compaction");
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
}

for (const file of files.filter(isOfficeEncryptedFixture)) {
  test(`mdbmaint compact refuses an ACE file under Office's encryption and writes nothing: ${path.relative(fixtures, file)}`, () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "qdl-compact-oracle-"));
    try {
      const { run, copy } = compact(file, dir);
      assert.equal(run.status, 2, `exit status; stderr: ${run.stderr}`);
      assert.match(run.stderr, /Office's document encryption/);
      assert.ok(!fs.existsSync(copy), "a destination was left behind");
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
}

// Jet's database key, stored in page 0's area masked with RC4 (key
// 0x6b39dac7): 0 when the pages are not encrypted.
function storedDatabaseKey(file) {
  const head = fs.readFileSync(file).subarray(0, 0x42);
  const key = [0xc7, 0xda, 0x39, 0x6b];
  const s = [...Array(256).keys()];
  for (let i = 0, j = 0; i < 256; ++i) {
    j = (j + s[i] + key[i % 4]) & 0xff;
    [s[i], s[j]] = [s[j], s[i]];
  }
  const out = [];
  for (let n = 0, i = 0, j = 0; n < 0x42 - 0x18; ++n) {
    i = (i + 1) & 0xff;
    j = (j + s[i]) & 0xff;
    [s[i], s[j]] = [s[j], s[i]];
    out.push(head[0x18 + n] ^ s[(s[i] + s[j]) & 0xff]);
  }
  return Buffer.from(out.slice(0x3e - 0x18)).readUInt32LE(0);
}

// Encrypted databases, read by the oracle through its own decryption: the
// compacted copy keeps the source's key; `--decrypt` writes a copy in the
// clear with the rows `mdbmaint dump` reads from the source; `--encrypt`
// gives the copy a fresh key (an encrypted source a new one). The two
// encrypted fixtures, and an unencrypted Jet 3 and Jet 4 fixture.
const ENCRYPTION_CASES = [
  ...files.filter(isEncryptedFixture),
  path.join(fixtures, "V1997", "test2V1997.mdb"),
  path.join(fixtures, "V2000", "testV2000.mdb"),
];
for (const file of ENCRYPTION_CASES) {
  const options = isEncryptedFixture(file) ? [[], ["--decrypt"], ["--encrypt"]] : [["--encrypt"]];
  for (const option of options) {
    const how = option[0] ?? "(key kept)";
    test(`${oracle} reads the copy compacted ${how} as the source: ${path.relative(fixtures, file)}`, (t) => {
      const dir = fs.mkdtempSync(path.join(os.tmpdir(), "qdl-compact-oracle-"));
      try {
        const source = path.join(dir, "source.mdb");
        fs.copyFileSync(file, source);
        const copy = path.join(dir, "copy.mdb");
        const run = spawnSync(mdbmaint, ["compact", ...option, source, copy], { encoding: "utf8" });
        assert.equal(run.status, 0, `mdbmaint compact ${option.join(" ")} failed: ${run.stderr}`);
        const before = storedDatabaseKey(source), after = storedDatabaseKey(copy);
        if (how === "--decrypt") assert.equal(after, 0, "the copy is encrypted");
        else if (how === "--encrypt") assert.ok(after !== 0 && after !== before, `the copy's key is ${after}`);
        else assert.equal(after, before, "the copy has another key");
        const result = compareDatabasesWithOracle({ source, copy, oracle, ignore: IDS_MOVE });
        for (const note of result.notes) t.diagnostic(note);
        assert.ok(result.ok, formatResult(file, result));
        if (how === "--decrypt") {
          const ours = mdbmaintSide(mdbmaint, source);
          const theirs = oracleSide(oracle, copy);
          theirs.file = source;
          const same = compareSides(ours, theirs, { oracles: [oracle], ignore: IDS_MOVE });
          assert.ok(same.ok, formatResult(`mdbmaint dump of ${file} against the decrypted copy`, same));
        }
      } finally {
        fs.rmSync(dir, { recursive: true, force: true });
      }
    });
  }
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
