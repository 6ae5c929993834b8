import MDBReader from "mdb-reader";
import fs from "node:fs";
const r = new MDBReader(fs.readFileSync(process.argv[2]));
const t = r.getTable(process.argv[3]);
console.log(t.getColumns().map(c => [c.name, c.type, c.size, c.precision, c.scale]));
for (const row of t.getData().slice(0, +process.argv[4] || 3)) console.log(row);
