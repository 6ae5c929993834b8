// The two oracles read the same rows from every Jet fixture, once their
// differences in precision are normalised (compare.mjs). This keeps the
// normalisation honest: a rule that hid a real difference between the
// readers, or one that is missing, shows up here before it can make the
// differential test of mdbmaint pass or fail for the wrong reason.
//
//   node agreement_test.mjs --fixtures DIR

import assert from "node:assert/strict";
import path from "node:path";
import test from "node:test";

import { compareOracles, formatResult } from "./compare.mjs";
import { fixtureFiles, isAceFile, parseOptions } from "./fixture_files.mjs";

const { fixtures } = parseOptions(process.argv.slice(2), ["fixtures"]);
const files = fixtureFiles(fixtures).filter((f) => !isAceFile(f));

test("the fixtures folder holds Jet databases", () => {
  assert.ok(files.length > 0, `no .mdb files under ${fixtures}`);
});

for (const file of files) {
  test(`mdbtools and mdb-reader read the same rows: ${path.relative(fixtures, file)}`, (t) => {
    const result = compareOracles(file);
    for (const note of result.notes) t.diagnostic(note);
    assert.ok(result.ok, formatResult(file, result));
  });
}
