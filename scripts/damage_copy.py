#!/usr/bin/env python3
"""Writes a damaged copy of a Jet database: one page zeroed.

    damage_copy.py SRC DEST KIND SEED

KIND chooses the page:
  data-page   a data page (page type 0x01)
  index-leaf  an index leaf page (page type 0x04)
  page2       page 2, where MSysObjects' definition lies

Among the pages of a kind, the one zeroed follows from SEED, the kind and the
name of SRC as given (a hash, not a random generator), so the same call
always damages the same page. Prints the page number zeroed; exits 3 and
writes nothing if the file has no page of that kind (an encrypted file's
type bytes are encrypted too, so its pages may match no kind).

The page size follows from the version byte of the header (0 for Jet 3,
pages of 2048 bytes; Jet 4 and later use 4096). This is a development tool:
it reads the header only for that one byte and trusts nothing else.
"""
import hashlib
import sys

VERSION_OFFSET = 0x14
PAGE_TYPES = {"data-page": 0x01, "index-leaf": 0x04}


def main(argv):
    if len(argv) != 5 or argv[3] not in ("data-page", "index-leaf", "page2"):
        print("usage: damage_copy.py SRC DEST data-page|index-leaf|page2 SEED", file=sys.stderr)
        return 2
    src, dest, kind, seed = argv[1:]
    with open(src, "rb") as f:
        image = bytearray(f.read())
    if len(image) <= VERSION_OFFSET:
        return 3
    page_size = 2048 if image[VERSION_OFFSET] == 0 else 4096
    pages = len(image) // page_size
    if kind == "page2":
        candidates = [2] if pages > 2 else []
    else:
        wanted = PAGE_TYPES[kind]
        # Page 0 is the header; its first byte says nothing about a page type.
        candidates = [p for p in range(1, pages) if image[p * page_size] == wanted]
    if not candidates:
        return 3
    digest = hashlib.sha256(f"{seed}\0{src}\0{kind}".encode()).digest()
    page = candidates[int.from_bytes(digest[:8], "big") % len(candidates)]
    image[page * page_size:(page + 1) * page_size] = bytes(page_size)
    with open(dest, "wb") as f:
        f.write(image)
    print(page)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
