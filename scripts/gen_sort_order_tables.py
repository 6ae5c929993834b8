#!/usr/bin/env python3
"""Writes the text sort order code tables of the index key encoder as C++.

Input: the code tables published by the Jackcess project (Apache License 2.0),
folder src/main/resources/com/healthmarketscience/jackcess/ of
github.com/jahlborn/jackcess:
  index_codes_gen_97.txt          General sort order of Jet 3, chars 0-255
  index_mappings_ext_gen_97.txt   chars above 255 that Jet 3 folds into 0-255
  index_codes_genleg.txt          General sort order of Jet 4, chars 0-255
  index_codes_ext_genleg.txt      General sort order of Jet 4, chars 256-65535
                                  without the surrogates (they are computed)
  index_codes_gen.txt             General sort order of Access 2010 and later,
  index_codes_ext_gen.txt         the same ranges as the two of Jet 4

Each line of a codes file describes one character: a kind letter and up to
three comma separated hex fields. We pack a line into one 64-bit word (see
jet/format/sort_order_codes.h for the layout) so the tables stay plain arrays.
The few lines of the 2010 order whose codes do not fit a word (up to eight
inline bytes, up to three extra bytes) go into a side table of whole
CharCodes that their word points into.

Facts that the published tables do not carry, all taken from keys that
Access wrote:
- How many sort codes a character's inline bytes hold. A character such as
  U+00DF (two 's' codes) or U+FB03 (three) expands, and Access counts every
  code as a character where it places accent codes (both versions) and the
  marks of unprintable characters (Jet 4). In Jet 3 a code is one byte; in
  Jet 4 a code is one byte when that byte alone is the whole inline entry of
  some character, else two (a script byte and a weight). In the 2010 order
  a code is two bytes (a script byte and a weight), as the keys of letters,
  digits and surrogate pairs that Access wrote show; an entry of a single
  byte is one code. The 7 entries of an odd number of bytes above one are
  counted as if their last byte were a code of its own, but no key Access
  wrote settles that: the encoder refuses text holding them.
- Jet 3 counts only some letters for its accent positions (kind G); an
  expansion counts once for each of its letters, so an expansion made of such
  letters (U+00DF: 's' 's', U+00C6: 'a' 'e') is written as kind G too.
- Jet 3 keys U+0000 like the other control characters (code 10); the
  published table leaves it out.

usage: gen_sort_order_tables.py <resource folder> <jet folder>
"""
import os
import sys

KINDS = {"X": 0, "S": 1, "I": 2, "U": 3, "P": 4, "Z": 5, "G": 6}
SOURCE = ("Jackcess (github.com/jahlborn/jackcess, Apache License 2.0), "
          "src/main/resources/com/healthmarketscience/jackcess/")


def hex_bytes(field):
    if field == "":
        return b""
    if len(field) % 2:
        field = "0" + field  # the files drop a leading zero
    return bytes.fromhex(field)


def parse(line, codes_of=None):
    """A line's kind, inline bytes, extra bytes, case flag and code count."""
    kind = line[0]
    fields = line[1:].split(",") if len(line) > 1 else []
    inline = extra = b""
    crazy = 0
    if kind in ("S", "G"):
        inline = hex_bytes(fields[0])
    elif kind == "I":
        inline, extra = hex_bytes(fields[0]), hex_bytes(fields[1])
    elif kind in ("U", "P"):
        extra = hex_bytes(fields[0])  # unprintable code, or the modifier byte
    elif kind == "Z":
        inline, extra = hex_bytes(fields[0]), hex_bytes(fields[1])
        crazy = 2 if fields[2] == "1" else 3
    elif kind != "X":
        raise SystemExit("unknown kind in line: " + line)
    if len(inline) > WIDE_INLINE or len(extra) > WIDE_EXTRA:
        raise SystemExit("codes too long in line: " + line)
    codes = codes_of(inline) if codes_of else len(inline)
    if codes > 7:
        raise SystemExit("too many codes in line: " + line)
    return KINDS[kind], inline, extra, crazy, codes


# What a word holds; longer entries need the side table.
WORD_INLINE, WORD_EXTRA = 4, 2
WIDE_INLINE, WIDE_EXTRA = 8, 3
WIDE_FLAG = 1 << 13


def pack(line, codes_of=None, wide=None):
    """One word; an entry too long for it goes to `wide` (when given)."""
    kind, inline, extra, crazy, codes = parse(line, codes_of)
    if len(inline) > WORD_INLINE or len(extra) > WORD_EXTRA:
        if wide is None:
            raise SystemExit("codes too long for a word in line: " + line)
        wide.append((kind, inline, extra, crazy, codes))
        return WIDE_FLAG | ((len(wide) - 1) << 16)
    word = kind | (len(inline) << 3) | (len(extra) << 6) | (crazy << 8) | (codes << 10)
    for i, b in enumerate(inline):
        word |= b << (16 + 8 * i)
    for i, b in enumerate(extra):
        word |= b << (48 + 8 * i)
    return word


# Jet 3 keys U+0000 as it keys U+0001-U+0008.
JET3_OVERRIDES = {0: "S10"}


def inline_of(line):
    fields = line[1:].split(",") if len(line) > 1 else []
    return hex_bytes(fields[0]) if line[0] in ("S", "G", "I", "Z") and fields else b""


def jet3_lines(lines):
    """Applies JET3_OVERRIDES and marks expansions of significant letters G."""
    lines = list(lines)
    for c, l in JET3_OVERRIDES.items():
        lines[c] = l
    significant = {inline_of(l)[0] for l in lines if l[0] == "G" and len(inline_of(l)) == 1}
    for c, l in enumerate(lines):
        inline = inline_of(l)
        if l[0] != "S" or len(inline) < 2:
            continue
        letters = [b in significant for b in inline]
        if all(letters):
            lines[c] = "G" + l[1:]
        elif any(letters):
            raise SystemExit("Jet 3 expansion mixes counted and uncounted letters: %d %s" % (c, l))
    return lines


def jet4_code_counter(lines):
    """Counts the codes of a Jet 4 inline entry (see the note at the top)."""
    single = {inline_of(l)[0] for l in lines if len(inline_of(l)) == 1}

    def count(inline):
        n = pos = 0
        while pos < len(inline):
            pos += 1 if inline[pos] in single else 2
            n += 1
        if pos != len(inline):
            raise SystemExit("Jet 4 inline codes do not split into codes: " + inline.hex())
        return n
    return count


def codes_of_2010(inline):
    """Counts the codes of a 2010 inline entry (see the note at the top)."""
    return (len(inline) + 1) // 2


def read_lines(folder, name):
    with open(os.path.join(folder, name), encoding="ascii") as f:
        return [l.rstrip("\n") for l in f]


def emit(out, symbol, words):
    out.write("extern const uint64_t %s[%d] = {\n" % (symbol, len(words)))
    for i in range(0, len(words), 6):
        out.write("    " + ", ".join("0x%016x" % w for w in words[i:i + 6]) + ",\n")
    out.write("};\n")


def emit_wide(out, symbol, wide):
    kinds = {v: k for k, v in CHAR_KINDS.items()}
    out.write("extern const CharCodes %s[%d] = {\n" % (symbol, len(wide)))
    for kind, inline, extra, crazy, codes in wide:
        out.write("    {CharKind::%s, %d, {%s}, %d, {%s}, %d, %d},\n" % (
            kinds[kind], len(inline), ", ".join("0x%02x" % b for b in inline), len(extra),
            ", ".join("0x%02x" % b for b in extra), crazy, codes))
    out.write("};\n")


# The C++ names of the kinds, for the side table.
CHAR_KINDS = {"kIgnored": 0, "kSimple": 1, "kInternational": 2, "kUnprintable": 3, "kUnprintableExt": 4,
              "kInternationalExt": 5, "kSignificant": 6}


def write_file(path, source_files, body):
    with open(path, "w") as out:
        out.write("// Generated by scripts/gen_sort_order_tables.py; do not edit.\n")
        out.write("// Source: " + SOURCE + ", ".join(source_files) + "\n")
        out.write('#include "jet/format/sort_order_codes.h"\n\nnamespace jet::sort_order {\n\n')
        body(out)
        out.write("\n}  // namespace jet::sort_order\n")


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    res, jet = sys.argv[1], sys.argv[2]

    g97 = [pack(l) for l in jet3_lines(read_lines(res, "index_codes_gen_97.txt"))]
    mappings = []
    for l in read_lines(res, "index_mappings_ext_gen_97.txt"):
        if l.strip():
            a, b = l.split(",")
            mappings.append((int(a), int(b)))

    def body97(out):
        emit(out, "kGeneral97Codes", g97)
        out.write("\n// Characters above 255 that Jet 3 folds into the 0-255 range.\n")
        out.write("extern const CharMapping kGeneral97Mappings[%d] = {\n" % len(mappings))
        for a, b in mappings:
            out.write("    {%d, %d},\n" % (a, b))
        out.write("};\n")
    write_file(os.path.join(jet, "sort_order_general97.cc"),
               ["index_codes_gen_97.txt", "index_mappings_ext_gen_97.txt"], body97)

    leg_lines = read_lines(res, "index_codes_genleg.txt")
    ext_lines = read_lines(res, "index_codes_ext_genleg.txt")
    count_codes = jet4_code_counter(leg_lines + ext_lines)
    leg = [pack(l, count_codes) for l in leg_lines]
    write_file(os.path.join(jet, "sort_order_general_legacy.cc"), ["index_codes_genleg.txt"],
               lambda out: emit(out, "kGeneralLegacyCodes", leg))

    ext = [pack(l, count_codes) for l in ext_lines]
    if len(ext) != 0x10000 - 0x100 - 0x800:
        raise SystemExit("unexpected line count in index_codes_ext_genleg.txt")
    write_file(os.path.join(jet, "sort_order_general_legacy_ext.cc"), ["index_codes_ext_genleg.txt"],
               lambda out: emit(out, "kGeneralLegacyExtCodes", ext))

    wide = []
    gen = [pack(l, codes_of_2010, wide) for l in read_lines(res, "index_codes_gen.txt")]
    gen_ext = [pack(l, codes_of_2010, wide) for l in read_lines(res, "index_codes_ext_gen.txt")]
    if len(gen) != 0x100 or len(gen_ext) != 0x10000 - 0x100 - 0x800:
        raise SystemExit("unexpected line count in index_codes_gen.txt or index_codes_ext_gen.txt")

    def body2010(out):
        emit(out, "kGeneral2010Codes", gen)
        out.write("\n")
        emit(out, "kGeneral2010ExtCodes", gen_ext)
        out.write("\n// Entries whose codes do not fit a word.\n")
        emit_wide(out, "kGeneral2010WideCodes", wide)
    write_file(os.path.join(jet, "sort_order_general_2010.cc"), ["index_codes_gen.txt", "index_codes_ext_gen.txt"],
               body2010)
    print("2010 order: %d entries in the side table" % len(wide))


if __name__ == "__main__":
    main()
