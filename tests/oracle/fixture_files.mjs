// The database files of the fixtures folder, found by walking it.

import fs from "node:fs";
import path from "node:path";

export function fixtureFiles(root) {
  const found = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true }).sort((a, b) => a.name.localeCompare(b.name))) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (/\.(mdb|accdb)$/i.test(entry.name)) found.push(full);
    }
  };
  walk(root);
  return found;
}

// ACE files (Access 2007 and later).
export function isAceFile(file) {
  return /\.accdb$/i.test(file);
}

// The ACE fixture under Office's document encryption, which nothing here reads.
export function isOfficeEncryptedFixture(file) {
  return /(^|[\\/])db2007-enc\.accdb$/.test(file);
}

// Fixtures whose pages are encrypted (Access's "encode database").
export function isEncryptedFixture(file) {
  return /(^|[\\/])5[01]_db(97)?-enc\.mdb$/.test(file);
}

// Reads "--name value" pairs; throws on a missing required one.
export function parseOptions(argv, required) {
  const options = {};
  for (let i = 0; i < argv.length; ++i) {
    if (!argv[i].startsWith("--")) throw new Error(`unexpected argument ${argv[i]}`);
    options[argv[i].slice(2)] = argv[++i];
  }
  for (const name of required)
    if (options[name] === undefined) throw new Error(`missing --${name}`);
  return options;
}
