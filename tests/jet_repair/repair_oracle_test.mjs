// The repaired damage corpus read by an independent reader: every table of
// every repaired file reads without error, and the reader sees the rows that
// mdbmaint dump sees (tables the reader cannot read in any file, listed in
// tests/oracle/known_gaps.mjs, excepted). The files come from jet_repair_corpus_tests, run with
// QDL_REPAIR_CORPUS_OUT=DIR before this test.
//
//   node repair_oracle_test.mjs --mdbmaint PATH --corpus DIR --oracle mdbtools|mdb-reader

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import test from "node:test";

import { compareDumpWithOracle, exportWithOracle, formatResult } from "../oracle/compare.mjs";
import { parseOptions } from "../oracle/fixture_files.mjs";
import { tableGap } from "../oracle/known_gaps.mjs";

const { mdbmaint, corpus, oracle } = parseOptions(process.argv.slice(2), ["mdbmaint", "corpus", "oracle"]);
// Repaired .accdb files lie in a folder per case under their fixture's name.
const files = fs.existsSync(corpus)
  ? fs.readdirSync(corpus, { recursive: true }).filter((f) => /\.(mdb|accdb)$/.test(f)).sort().map((f) => path.join(corpus, f))
  : [];

test("the corpus holds repaired files", () => {
  assert.ok(files.length > 0, `no repaired files in ${corpus}`);
});

for (const file of files) {
  test(`${oracle} reads the repaired ${path.relative(corpus, file)}`, () => {
    const tables = exportWithOracle(oracle, file);
    const failed = tables.filter((t) => t.error && !tableGap(oracle, file, t.name)).map((t) => `${t.name}: ${t.error}`);
    assert.deepEqual(failed, [], `${oracle} fails on tables of ${file}`);
    const result = compareDumpWithOracle({ mdbmaint, file, oracle });
    assert.ok(result.ok, formatResult(file, result));
  });
}
