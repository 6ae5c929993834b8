// The catalog's definition (page 2) lost or made none of Jet's layouts, and
// repaired: both independent readers read every table of the repaired file
// with the rows they read from the undamaged original, and the check calls
// it sound. Table ids (MSysObjects.Id, MSysACEs.ObjectId) move with the
// rebuilt file's definition pages and are not compared.
//
//   node catalog_definition_oracle_test.mjs --mdbmaint PATH --fixtures DIR --oracle mdbtools|mdb-reader

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import test from "node:test";

import { compareDatabasesWithOracle, formatResult, oracleSide } from "../oracle/compare.mjs";
import { parseOptions } from "../oracle/fixture_files.mjs";
import { IDS_MOVE, rowsByObject } from "../oracle/object_ids.mjs";

const { mdbmaint, fixtures, oracle } = parseOptions(process.argv.slice(2), ["mdbmaint", "fixtures", "oracle"]);


// The column entries of the catalog's definition, where the format puts them.
function entries(bytes) {
  const jet4 = bytes[0x14] !== 0;
  const pageSize = jet4 ? 4096 : 2048;
  const page = 2 * pageSize;
  const realIndexes = bytes.readUInt32LE(page + (jet4 ? 51 : 31));
  const first = page + (jet4 ? 63 : 43) + realIndexes * (jet4 ? 12 : 8);
  const size = jet4 ? 25 : 18;
  const count = bytes.readUInt16LE(page + (jet4 ? 45 : 25));
  const numberAt = jet4 ? 5 : 1;
  const entry = (number) => {
    for (let k = 0; k < count; k++)
      if (bytes.readUInt16LE(first + k * size + numberAt) === number) return first + k * size;
    throw new Error(`no column numbered ${number}`);
  };
  return { jet4, pageSize, page, entry, numberAt, varAt: jet4 ? 7 : 3, fixedAt: jet4 ? 21 : 14, lengthAt: jet4 ? 23 : 16 };
}

const DAMAGES = {
  "page zeroed": (b, e) => b.fill(0, e.page, e.page + e.pageSize),
  "LvExtra numbered 149": (b, e) => b.writeUInt16LE(149, e.entry(16) + e.numberAt),
  "Type at fixed offset 9": (b, e) => b.writeUInt16LE(9, e.entry(3) + e.fixedAt),
  "ForeignName in variable slot 3": (b, e) => b.writeUInt16LE(3, e.entry(10) + e.varAt),
  "Flags an Integer": (b, e) => { b[e.entry(7)] = 0x03; },
  // The last entry of the Memo and OLE columns' usage maps (before the
  // definition's 0xFFFF end) made to name Name.
  "a long value map naming Name": (b, e) => b.writeUInt16LE(2, e.page + b.readUInt32LE(e.page + 8) - 12),
};

const FIXTURES = ["V1997/testV1997.mdb", "V2000/testV2000.mdb", "realworld/12_size97.mdb", "realworld/10_pivot.mdb",
                  "realworld/03_functionsV2000.mdb"];

for (const fixture of FIXTURES) {
  for (const [damage, apply] of Object.entries(DAMAGES)) {
    test(`${oracle} reads ${fixture} with its catalog definition ${damage}, repaired, as the original`, () => {
      const dir = fs.mkdtempSync(path.join(os.tmpdir(), "qdl-catalog-oracle-"));
      try {
        const source = path.join(dir, "original.mdb");
        const copy = path.join(dir, "repaired.mdb");
        fs.copyFileSync(path.join(fixtures, fixture), source);
        const bytes = fs.readFileSync(source);
        apply(bytes, entries(bytes));
        fs.writeFileSync(copy, bytes);
        const repair = spawnSync(mdbmaint, ["repair", copy], { encoding: "utf8" });
        assert.equal(repair.status, 0, `mdbmaint repair failed: ${repair.stdout}${repair.stderr}`);
        assert.match(repair.stdout, /Rebuilt the catalog's definition \(MSysObjects, page 2\)/);
        const check = spawnSync(mdbmaint, ["check", copy], { encoding: "utf8" });
        assert.equal(check.status, 0, `the repaired file fails the check: ${check.stdout}${check.stderr}`);
        const result = compareDatabasesWithOracle({ source, copy, oracle, ignore: IDS_MOVE });
        assert.ok(result.ok, formatResult(`${fixture}, ${damage}`, result));
        assert.deepEqual(rowsByObject(oracleSide(oracle, copy)), rowsByObject(oracleSide(oracle, source)),
                         "object ids name other objects after the repair");
      } finally {
        fs.rmSync(dir, { recursive: true, force: true });
      }
    });
  }
}
