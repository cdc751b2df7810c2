#!/usr/bin/env python3
"""Writes the code-point property table (src/Files/Base/CodePoint_Table.cpp).

The table follows the Unicode Character Database 8.0. Debian ships a newer
database (package unicode-data, /usr/share/unicode), so every code point that
DerivedAge.txt dates after 8.0 is left unassigned, and so is every mapping that
would lead to such a code point.

    tools/unicode/make_codepoint_table.py [UCD folder] [output file]

Run it again only when the table's layout changes; the output is committed.
"""

import os
import sys

TARGET_AGE = (8, 0)
MAX_CP = 0x110000
BLOCK = 256

CATEGORIES = ["Cn", "Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Mc", "Me", "Nd", "Nl", "No", "Pc", "Pd",
              "Ps", "Pe", "Pi", "Pf", "Po", "Sm", "Sc", "Sk", "So", "Zs", "Zl", "Zp", "Cc", "Cf",
              "Cs", "Co"]
# 0 stands for "none" (unassigned code points).
BIDI_CLASSES = [None, "L", "LRE", "LRO", "R", "AL", "RLE", "RLO", "PDF", "EN", "ES", "ET", "AN",
                "CS", "NSM", "BN", "B", "S", "WS", "ON", "LRI", "RLI", "FSI", "PDI"]
# 0 is no decomposition or a canonical one.
DECOMP_TYPES = [None, "font", "noBreak", "initial", "medial", "final", "isolated", "circle",
                "super", "sub", "vertical", "wide", "narrow", "small", "square", "fraction",
                "compat"]

FLAG_BIDI_MIRRORED = 1
FLAG_COMP_EXCLUSION = 2


def data_lines(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def code_range(text):
    if ".." in text:
        first, last = text.split("..")
        return range(int(first, 16), int(last, 16) + 1)
    return range(int(text, 16), int(text, 16) + 1)


def read_ages(ucd):
    known = bytearray(MAX_CP)
    for fields in data_lines(os.path.join(ucd, "DerivedAge.txt")):
        major, minor = (int(p) for p in fields[1].split("."))
        if (major, minor) <= TARGET_AGE:
            for cp in code_range(fields[0]):
                known[cp] = 1
    return known


def read_unicode_data(ucd, known):
    entries = {}
    range_start = None
    for fields in data_lines(os.path.join(ucd, "UnicodeData.txt")):
        cp = int(fields[0], 16)
        name = fields[1]
        if name.endswith(", First>"):
            range_start = cp
            continue
        span = range(range_start, cp + 1) if name.endswith(", Last>") else range(cp, cp + 1)
        range_start = None
        for c in span:
            if known[c]:
                entries[c] = fields
    return entries


def read_casefolding(ucd, known):
    folds = {}
    for fields in data_lines(os.path.join(ucd, "CaseFolding.txt")):
        if fields[1] not in ("C", "F"):
            continue
        cp = int(fields[0], 16)
        target = [int(t, 16) for t in fields[2].split()]
        if known[cp] and all(known[t] for t in target):
            folds[cp] = target
    return folds


def read_exclusions(ucd):
    excluded = set()
    for fields in data_lines(os.path.join(ucd, "DerivedNormalizationProps.txt")):
        if len(fields) >= 2 and fields[1] == "Full_Composition_Exclusion":
            excluded.update(code_range(fields[0]))
    return excluded


def simple_mapping(text, cp, known):
    if not text:
        return -1
    target = int(text, 16)
    return target if target != cp and known[target] else -1


def build(ucd):
    known = read_ages(ucd)
    entries = read_unicode_data(ucd, known)
    folds = read_casefolding(ucd, known)
    excluded = read_exclusions(ucd)

    # Canonical pairs that compose: primary composites of two code points.
    pairs = {}
    for cp, f in entries.items():
        decomp = f[5]
        if decomp and not decomp.startswith("<"):
            parts = [int(p, 16) for p in decomp.split()]
            if len(parts) == 2 and cp not in excluded:
                pairs[cp] = parts
    firsts = {c: i for i, c in enumerate(sorted({p[0] for p in pairs.values()}))}
    seconds = {c: i for i, c in enumerate(sorted({p[1] for p in pairs.values()}))}

    sequences = []      # flat pool of code points, each sequence ended by -1
    sequence_at = {}

    def sequence(values):
        if not values:
            return None
        key = tuple(values)
        if key not in sequence_at:
            sequence_at[key] = len(sequences)
            sequences.extend(values)
            sequences.append(-1)
        return sequence_at[key]

    unassigned = (0, 0, 0, 0, None, None, -1, -1, -1, -1, -1, 0)
    records = [unassigned]
    record_at = {unassigned: 0}
    cp_record = [0] * MAX_CP
    for cp, f in entries.items():
        decomp_type = 0
        decomp = []
        if f[5]:
            parts = f[5].split()
            if parts[0].startswith("<"):
                decomp_type = DECOMP_TYPES.index(parts[0][1:-1])
                parts = parts[1:]
            decomp = [int(p, 16) for p in parts]
            if not all(known[d] for d in decomp):
                decomp, decomp_type = [], 0
        upper = simple_mapping(f[12], cp, known)
        lower = simple_mapping(f[13], cp, known)
        # An empty title-case field means the upper-case mapping.
        title = simple_mapping(f[14], cp, known) if f[14] else upper
        flags = (FLAG_BIDI_MIRRORED if f[9] == "Y" else 0) | (FLAG_COMP_EXCLUSION if cp in excluded else 0)
        record = (CATEGORIES.index(f[2]), int(f[3]), BIDI_CLASSES.index(f[4]), decomp_type,
                  sequence(decomp), sequence(folds.get(cp, [])), upper, lower, title,
                  firsts.get(cp, -1), seconds.get(cp, -1), flags)
        if record not in record_at:
            record_at[record] = len(records)
            records.append(record)
        cp_record[cp] = record_at[record]

    stage1 = []
    stage2 = []
    block_at = {}
    for start in range(0, MAX_CP, BLOCK):
        block = tuple(cp_record[start:start + BLOCK])
        if block not in block_at:
            block_at[block] = len(stage2)
            stage2.extend(block)
        stage1.append(block_at[block])
    assert len(stage2) < 65536 and len(records) < 65536
    return stage1, stage2, records, sequences


def number_lines(values, per_line=16):
    for i in range(0, len(values), per_line):
        yield "    " + ", ".join(str(v) for v in values[i:i + per_line]) + ","


def write(path, stage1, stage2, records, sequences):
    def seq(at):
        return "nullptr" if at is None else "kSequences + %d" % at

    out = []
    out.append("// Generated by tools/unicode/make_codepoint_table.py from the Unicode Character")
    out.append("// Database, limited to version 8.0. Do not edit.")
    out.append('#include "Files/Base/CodePoint.h"')
    out.append("")
    out.append("namespace {")
    out.append("")
    out.append("const int32_t kSequences[%d] = {" % len(sequences))
    out.extend(number_lines(sequences))
    out.append("};")
    out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append("const SCodePointProperty g_CodePointProperties[%d] = {" % len(records))
    for r in records:
        out.append("    {%d, %d, %d, %d, %s, %s, %d, %d, %d, %d, %d, %d}," %
                   (r[0], r[1], r[2], r[3], seq(r[4]), seq(r[5]), r[6], r[7], r[8], r[9], r[10], r[11]))
    out.append("};")
    out.append("")
    out.append("const uint16_t g_CodePointStage1[%d] = {" % len(stage1))
    out.extend(number_lines(stage1))
    out.append("};")
    out.append("")
    out.append("const uint16_t g_CodePointStage2[%d] = {" % len(stage2))
    out.extend(number_lines(stage2, 24))
    out.append("};")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ucd = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode"
    path = sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, "..", "..", "src", "Files", "Base",
                                                              "CodePoint_Table.cpp")
    stage1, stage2, records, sequences = build(ucd)
    write(path, stage1, stage2, records, sequences)
    print("%d records, %d stage-2 entries, %d sequence values" % (len(records), len(stage2), len(sequences)))


if __name__ == "__main__":
    main()
