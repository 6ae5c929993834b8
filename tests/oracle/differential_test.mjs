// Differential test of mdbmaint's reader: for every Jet fixture and every
// table (system tables included) the rows of `mdbmaint dump` equal, as a
// multiset, the rows an independent reader finds. Normalisation and known
// gaps: compare.mjs and known_gaps.mjs.
//
//   node differential_test.mjs --mdbmaint PATH --fixtures DIR --oracle mdbtools|mdb-reader
//
// Password-protected fixtures: a Jet 3/4 database password is only a masked
// field of the header page that Access asks for on opening; the pages are
// not encrypted. mdbtools ignores it and mdb-reader needs none for these
// formats (it only reveals it), so both read such a file like any other,
// and so must mdbmaint.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import path from "node:path";
import test from "node:test";

import { compareDumpWithOracle, formatResult } from "./compare.mjs";
import { fixtureFiles, isOfficeEncryptedFixture, parseOptions } from "./fixture_files.mjs";
import { openWithMdbReader } from "./mdb_reader_export.mjs";

const { mdbmaint, fixtures, oracle } = parseOptions(process.argv.slice(2), ["mdbmaint", "fixtures", "oracle"]);
const files = fixtureFiles(fixtures);

// Jet 3, Jet 4 and ACE files alike; an ACE table's complex columns are
// compared through their flat tables (known_gaps.mjs).
for (const file of files.filter((f) => !isOfficeEncryptedFixture(f))) {
  test(`mdbmaint dump reads what ${oracle} reads: ${path.relative(fixtures, file)}`, (t) => {
    const result = compareDumpWithOracle({ mdbmaint, file, oracle });
    for (const note of result.notes) t.diagnostic(note);
    assert.ok(result.ok, formatResult(file, result));
  });
}

for (const file of files.filter(isOfficeEncryptedFixture)) {
  test(`mdbmaint refuses an ACE file under Office's encryption with exit status 2: ${path.relative(fixtures, file)}`, () => {
    for (const command of ["dump", "tables", "check"]) {
      const run = spawnSync(mdbmaint, [command, file], { encoding: "utf8" });
      assert.equal(run.status, 2, `mdbmaint ${command} exit status; stderr: ${run.stderr}`);
      assert.equal(run.stdout, "", `mdbmaint ${command} wrote something for an encrypted ACE file`);
      // The message names the file and what it is.
      assert.match(run.stderr, new RegExp(path.basename(file).replace(/\./g, "\\.")));
      assert.match(run.stderr, /encrypted with Office's document encryption; not supported/);
    }
  });
}

test("the password fixtures are what their names say, so the runs above cover a protected file", () => {
  const withPassword = files.filter((f) => /with-password/.test(f));
  assert.ok(withPassword.length > 0, "no password-protected fixture found");
  for (const file of files.filter((f) => /password/.test(f))) {
    const password = openWithMdbReader(file).getPassword();
    // "no-password" says there is none; every other name with "password"
    // (e.g. realworld/09_password.mdb) has one.
    if (/no-password/.test(file)) assert.equal(password, null, `${file}: mdb-reader finds a password`);
    else assert.ok(password, `${file}: mdb-reader finds no password`);
  }
});
