#!/usr/bin/env python3
"""Generate the interpreter's Unicode tables from the JSON form of the UCD.

Usage: gen_unicode.py --ucd DIR --out FILE

Writes one C++ source defining the arrays declared in
obrix-types/src/unicode/tables.hpp. The output depends only on the input files:
every iteration is sorted and nothing time- or host-dependent is written.
"""

import argparse
import json
import os
import sys

MAX_CP = 0x110000

# Must match obrix-types/src/unicode/tables.hpp.
RECORD_SHIFT = 7
DECOMP_SHIFT = 7

CATEGORIES = [
    "Cn", "Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Mc", "Me", "Nd", "Nl", "No",
    "Pc", "Pd", "Ps", "Pe", "Pi", "Pf", "Po", "Sm", "Sc", "Sk", "So", "Zs",
    "Zl", "Zp", "Cc", "Cf", "Cs", "Co",
]
CAT_INDEX = {c: i for i, c in enumerate(CATEGORIES)}

# Property bits (Record::flags); must match tables.hpp.
BIT = {
    "White_Space": 0,
    "Alphabetic": 1,
    "XID_Start": 2,
    "XID_Continue": 3,
    "Cased": 4,
    "Case_Ignorable": 5,
    "Uppercase": 6,
    "Lowercase": 7,
    "Grapheme_Extend": 8,
}
F_CONDITIONAL_CASING = 1 << 9
F_LOWER_EXT = 1 << 10
F_UPPER_EXT = 1 << 11
F_TITLE_EXT = 1 << 12
F_FOLD_EXT = 1 << 13
F_NFD_QC_NO = 1 << 14
F_NFKD_QC_NO = 1 << 15
F_NFC_QC_NO = 1 << 16
F_NFC_QC_MAYBE = 1 << 17
F_NFKC_QC_NO = 1 << 18
F_NFKC_QC_MAYBE = 1 << 19
F_COMPOSITION_EXCLUDED = 1 << 20

# Names made of a prefix and the code point in hex.
RULE_PREFIXES = [
    "CJK UNIFIED IDEOGRAPH-",
    "CJK COMPATIBILITY IDEOGRAPH-",
    "EGYPTIAN HIEROGLYPH-",
    "KHITAN SMALL SCRIPT CHARACTER-",
    "NUSHU CHARACTER-",
    "TANGUT IDEOGRAPH-",
]


def load(ucd, name):
    with open(os.path.join(ucd, name), encoding="utf-8") as f:
        return json.load(f)


def cp_range(rng):
    first = int(rng[0], 16)
    last = int(rng[-1], 16)
    return range(first, last + 1)


def parse_seq(seq):
    if isinstance(seq, str):
        seq = seq.split()
    return [int(x, 16) for x in seq]


class Data:
    def __init__(self, ucd):
        self.category = [0] * MAX_CP
        self.ccc = [0] * MAX_CP
        self.flags = [0] * MAX_CP
        self.decimal = [-1] * MAX_CP
        self.digit = [-1] * MAX_CP
        self.numeric = {}            # cp -> float
        self.simple = {"lower": {}, "upper": {}, "title": {}}
        self.full = {"lower": {}, "upper": {}, "title": {}}
        self.fold_simple = {}
        self.fold_full = {}
        self.decomp = {}             # cp -> (tag, [cps])
        self.names = {}              # cp -> name (listed, not rule-built)
        self.rule_ranges = []        # (first, last, prefix index)
        self.aliases = []            # (alias, cp)
        self.jamo = {}
        self.composition_excluded = set()
        self._read_unicode_data(load(ucd, "UnicodeData.json")["UnicodeData"])
        self._read_properties(load(ucd, "PropList.json")["PropList"])
        self._read_properties(load(ucd, "DerivedCoreProperties.json")["DerivedCoreProperties"])
        self._read_special_casing(load(ucd, "SpecialCasing.json")["SpecialCasing"])
        self._read_case_folding(load(ucd, "CaseFolding.json")["CaseFolding"])
        self._read_numeric(load(ucd, "extracted/DerivedNumericValues.json")["DerivedNumericValues"])
        self._read_normalization_props(
            load(ucd, "DerivedNormalizationProps.json")["DerivedNormalizationProps"])
        for entry in load(ucd, "NameAliases.json")["NameAliases"]:
            self.aliases.append((entry["alias"], int(entry["codepoint"], 16)))
        for cp, short in load(ucd, "Jamo.json")["Jamo"].items():
            self.jamo[int(cp, 16)] = short

    def _read_unicode_data(self, rows):
        range_first = None
        listed_rule = []  # (cp, prefix index)
        for row in rows:
            cp = int(row["codepoint"], 16)
            name = row["name"]
            cps = [cp]
            if name.endswith(", First>"):
                range_first = (cp, name)
                continue
            if name.endswith(", Last>"):
                first, first_name = range_first
                range_first = None
                cps = range(first, cp + 1)
                label = first_name[1:-len(", First>")]
                if label.startswith("CJK Ideograph"):
                    self.rule_ranges.append((first, cp, RULE_PREFIXES.index("CJK UNIFIED IDEOGRAPH-")))
                elif label.startswith("Tangut Ideograph"):
                    self.rule_ranges.append((first, cp, RULE_PREFIXES.index("TANGUT IDEOGRAPH-")))
            elif not name.startswith("<"):
                prefix = rule_prefix_of(name, cp)
                if prefix is not None:
                    listed_rule.append((cp, prefix))
                else:
                    self.names[cp] = name
            cat = CAT_INDEX[row["category"]]
            ccc = int(row["canonicalCombiningClass"])
            for c in cps:
                self.category[c] = cat
                self.ccc[c] = ccc
            if "decimalDigitValue" in row:
                self.decimal[cp] = int(row["decimalDigitValue"])
            if "digitValue" in row:
                self.digit[cp] = int(row["digitValue"])
            for key in ("lower", "upper", "title"):
                if key in row:
                    self.simple[key][cp] = int(row[key], 16)
            if "characterDecompositionMapping" in row:
                parts = row["characterDecompositionMapping"].split()
                tag = ""
                if parts[0].startswith("<"):
                    tag = parts.pop(0)
                self.decomp[cp] = (tag, [int(x, 16) for x in parts])
        # Fold listed rule-built names into runs of consecutive code points.
        for cp, prefix in sorted(listed_rule):
            if self.rule_ranges and self.rule_ranges[-1][2] == prefix and self.rule_ranges[-1][1] == cp - 1:
                first, _, p = self.rule_ranges[-1]
                self.rule_ranges[-1] = (first, cp, p)
            else:
                self.rule_ranges.append((cp, cp, prefix))
        self.rule_ranges.sort()

    def _read_properties(self, rows):
        for row in rows:
            bit = BIT.get(row["property"])
            if bit is None:
                continue
            for c in cp_range(row["range"]):
                self.flags[c] |= 1 << bit

    def _read_special_casing(self, rows):
        for row in rows:
            cp = int(row["codepoint"], 16)
            cond = row.get("conditions", "")
            if cond:
                # Language-specific rules (their condition starts with a
                # language tag such as "tr") are out of scope; the
                # language-independent, context-dependent ones (Final_Sigma)
                # are applied by the caller, so only flag those.
                if not cond.split()[0].islower():
                    self.flags[cp] |= F_CONDITIONAL_CASING
                continue
            for key, field in (("lower", "lowerSequence"), ("upper", "upperSequence"),
                               ("title", "titleSequence")):
                if field in row:
                    self.full[key][cp] = parse_seq(row[field])
                else:
                    self.full[key][cp] = []

    def _read_case_folding(self, rows):
        for row in rows:
            cp = int(row["codepoint"], 16)
            status = row["status"]
            mapping = parse_seq(row["mapping"])
            if status in ("C", "S"):
                self.fold_simple[cp] = mapping[0]
            if status in ("C", "F"):
                self.fold_full[cp] = mapping

    def _read_numeric(self, rows):
        for row in rows:
            whole = row["whole"]
            if "/" in whole:
                num, den = whole.split("/")
                value = float(int(num)) / float(int(den))
            else:
                value = float(int(whole))
            for c in cp_range(row["range"]):
                self.numeric[c] = value

    def _read_normalization_props(self, rows):
        flag = {
            ("NFD_QC", "N"): F_NFD_QC_NO,
            ("NFKD_QC", "N"): F_NFKD_QC_NO,
            ("NFC_QC", "N"): F_NFC_QC_NO,
            ("NFC_QC", "M"): F_NFC_QC_MAYBE,
            ("NFKC_QC", "N"): F_NFKC_QC_NO,
            ("NFKC_QC", "M"): F_NFKC_QC_MAYBE,
        }
        for row in rows:
            prop = row["property"]
            if prop == "Full_Composition_Exclusion":
                for c in cp_range(row["range"]):
                    self.flags[c] |= F_COMPOSITION_EXCLUDED
                    self.composition_excluded.add(c)
                continue
            if prop.endswith("_QC"):
                value = row["normalized"]  # the JSON's name for the value column
                bit = flag.get((prop, value[0]))
                if bit is None:
                    raise SystemExit("unexpected quick-check value %r" % (row,))
                for c in cp_range(row["range"]):
                    self.flags[c] |= bit


def rule_prefix_of(name, cp):
    for i, prefix in enumerate(RULE_PREFIXES):
        if name.startswith(prefix) and name[len(prefix):] == "%04X" % cp:
            return i
    return None


# ---------------------------------------------------------------------------
# Table building


class SeqTable:
    """Deduplicated flat uint32 storage of short sequences."""

    def __init__(self):
        self.data = []
        self.index = {}

    def add(self, seq):
        key = tuple(seq)
        if key not in self.index:
            self.index[key] = len(self.data)
            self.data.extend(seq)
        return self.index[key]


def two_level(values, shift):
    """Split values into deduplicated blocks of 1 << shift entries."""
    size = 1 << shift
    blocks = {}
    stage1 = []
    stage2 = []
    for start in range(0, MAX_CP, size):
        block = tuple(values[start:start + size])
        idx = blocks.get(block)
        if idx is None:
            idx = len(blocks)
            blocks[block] = idx
            stage2.extend(block)
        stage1.append(idx)
    return stage1, stage2


def build(data):
    case_ext = [0]  # index 0 unused so that an empty table still has a slot
    case_ext_index = {}

    def case_field(cp, simple, full, ext_flag):
        """Delta to the simple mapping, or an index into case_ext."""
        s = simple if simple is not None else cp
        f = full if full is not None else [s]
        if f == [s]:
            return 0, s - cp
        entry = (s, len(f)) + tuple(f) + (0,) * (3 - len(f))
        idx = case_ext_index.get(entry)
        if idx is None:
            idx = len(case_ext)
            case_ext_index[entry] = idx
            case_ext.extend(entry)
        return ext_flag, idx

    numeric_values = sorted(set(data.numeric.values()))
    numeric_index = {v: i + 1 for i, v in enumerate(numeric_values)}

    records = {}
    record_list = []
    per_cp = [0] * MAX_CP
    default_record = (0, 0, -1, -1, 0, 0, 0, 0, 0, 0)
    records[default_record] = 0
    record_list.append(default_record)

    case_cps = set(data.fold_simple) | set(data.fold_full)
    for table in (data.simple, data.full):
        for m in table.values():
            case_cps.update(m)
    category, ccc, decimal, digit = data.category, data.ccc, data.decimal, data.digit
    all_flags, numeric = data.flags, data.numeric
    for cp in range(MAX_CP):
        flags = all_flags[cp]
        if cp not in case_cps:
            num = numeric_index[numeric[cp]] if cp in numeric else 0
            rec = (category[cp], ccc[cp], decimal[cp], digit[cp], flags, 0, 0, 0, 0, num)
            idx = records.get(rec)
            if idx is None:
                idx = len(record_list)
                records[rec] = idx
                record_list.append(rec)
            per_cp[cp] = idx
            continue
        lf, lower = case_field(cp, data.simple["lower"].get(cp), data.full["lower"].get(cp), F_LOWER_EXT)
        uf, upper = case_field(cp, data.simple["upper"].get(cp), data.full["upper"].get(cp), F_UPPER_EXT)
        # The title mapping defaults to the upper one, as UnicodeData says.
        simple_title = data.simple["title"].get(cp, data.simple["upper"].get(cp))
        full_title = data.full["title"].get(cp)
        tf, title = case_field(cp, simple_title, full_title, F_TITLE_EXT)
        ff, fold = case_field(cp, data.fold_simple.get(cp), data.fold_full.get(cp), F_FOLD_EXT)
        flags |= lf | uf | tf | ff
        rec = (data.category[cp], data.ccc[cp], data.decimal[cp], data.digit[cp], flags,
               lower, upper, title, fold, numeric_index.get(data.numeric.get(cp), 0))
        idx = records.get(rec)
        if idx is None:
            idx = len(record_list)
            records[rec] = idx
            record_list.append(rec)
        per_cp[cp] = idx

    rec1, rec2 = two_level(per_cp, RECORD_SHIFT)

    # Decompositions: header word (tag index << 8 | length) then the code points.
    tags = sorted({tag for tag, _ in data.decomp.values() if tag})
    tag_names = [""] + tags
    tag_index = {t: i for i, t in enumerate(tag_names)}
    decomp_data = [0]  # offset 0 means "none"
    per_cp_decomp = [0] * MAX_CP
    for cp in sorted(data.decomp):
        tag, seq = data.decomp[cp]
        per_cp_decomp[cp] = len(decomp_data)
        decomp_data.append(tag_index[tag] << 8 | len(seq))
        decomp_data.extend(seq)
    if len(decomp_data) >= 1 << 16:
        raise SystemExit("decomposition data too large for 16-bit offsets")
    dec1, dec2 = two_level(per_cp_decomp, DECOMP_SHIFT)

    # Canonical composition pairs: two-character canonical decompositions of
    # characters that are not fully excluded from composition.
    pairs = []
    for cp in sorted(data.decomp):
        tag, seq = data.decomp[cp]
        if tag or len(seq) != 2 or cp in data.composition_excluded:
            continue
        pairs.append(((seq[0] << 21) | seq[1], cp))
    pairs.sort()

    # Names: a word lexicon and, per name, a run of 16-bit word numbers whose
    # last one has bit 15 set.
    word_count = {}
    for name in data.names.values():
        for w in name.split(" "):
            word_count[w] = word_count.get(w, 0) + 1
    words = sorted(word_count, key=lambda w: (-word_count[w], w))
    if len(words) >= 1 << 15:
        raise SystemExit("too many distinct name words")
    word_index = {w: i for i, w in enumerate(words)}
    lexicon = "".join(words)
    lexicon_offsets = []
    off = 0
    for w in words:
        lexicon_offsets.append(off)
        off += len(w)
    lexicon_offsets.append(off)
    name_cps = sorted(data.names)
    name_words = []
    name_offsets = []
    for cp in name_cps:
        name_offsets.append(len(name_words))
        ids = [word_index[w] for w in data.names[cp].split(" ")]
        ids[-1] |= 0x8000
        name_words.extend(ids)
    # Order of the names for lookup by name (binary search).
    by_name = sorted(range(len(name_cps)), key=lambda i: data.names[name_cps[i]])

    aliases = sorted(set(data.aliases))
    alias_text = "".join(a for a, _ in aliases)
    alias_offsets = []
    off = 0
    for a, _ in aliases:
        alias_offsets.append(off)
        off += len(a)
    alias_offsets.append(off)

    jamo_l = [data.jamo.get(0x1100 + i, "") for i in range(19)]
    jamo_v = [data.jamo.get(0x1161 + i, "") for i in range(21)]
    jamo_t = [""] + [data.jamo.get(0x11A8 + i, "") for i in range(27)]

    return {
        "records": record_list, "rec1": rec1, "rec2": rec2,
        "case_ext": case_ext, "numeric": numeric_values,
        "tag_names": tag_names, "decomp_data": decomp_data, "dec1": dec1, "dec2": dec2,
        "pairs": pairs,
        "lexicon": lexicon, "lexicon_offsets": lexicon_offsets,
        "name_cps": name_cps, "name_offsets": name_offsets, "name_words": name_words,
        "by_name": by_name,
        "rule_ranges": data.rule_ranges,
        "aliases": aliases, "alias_text": alias_text, "alias_offsets": alias_offsets,
        "jamo": (jamo_l, jamo_v, jamo_t),
    }


# ---------------------------------------------------------------------------
# Output


def c_string(text):
    out = []
    for ch in text:
        if ch == "\\" or ch == '"':
            out.append("\\" + ch)
        elif 0x20 <= ord(ch) < 0x7F:
            out.append(ch)
        else:
            raise SystemExit("non-ASCII text in a name table: %r" % text)
    return '"' + "".join(out) + '"'


def emit_string(out, decl, text):
    out.append(decl + " =")
    for i in range(0, len(text), 100):
        out.append("    " + c_string(text[i:i + 100]))
    if not text:
        out.append('    ""')
    out[-1] += ";"


def emit_array(out, ctype, name, values, per_line=24):
    out.append("const %s %s[%d] = {" % (ctype, name, max(len(values), 1)))
    if not values:
        out.append("0,")
    for i in range(0, len(values), per_line):
        out.append(",".join(str(v) for v in values[i:i + per_line]) + ",")
    out.append("};")


def render(t):
    out = []
    out.append("// Generated by obrix-types/tools/gen_unicode.py from the Unicode Character")
    out.append("// Database 16.0. Do not edit.")
    out.append('#include "obrix-types/src/unicode/tables.hpp"')
    out.append("")
    out.append("namespace obrix::unicode::detail {")
    out.append("")
    out.append("static_assert(kRecordShift == %d && kDecompShift == %d," % (RECORD_SHIFT, DECOMP_SHIFT))
    out.append('              "tables generated for other block sizes");')
    out.append("")
    out.append("const Record kRecords[%d] = {" % len(t["records"]))
    for r in t["records"]:
        cat, ccc, dec, dig, flags, lo, up, ti, fo, num = r
        out.append("{%d,%d,%d,%d,%du,%d,%d,%d,%d,%d}," % (cat, ccc, dec, dig, flags, lo, up, ti, fo, num))
    out.append("};")
    out.append("const std::size_t kRecordCount = %d;" % len(t["records"]))
    emit_array(out, "std::uint16_t", "kRecordIndex1", t["rec1"])
    emit_array(out, "std::uint16_t", "kRecordIndex2", t["rec2"])
    emit_array(out, "std::uint32_t", "kCaseExt", t["case_ext"])
    out.append("const double kNumericValues[%d] = {" % (len(t["numeric"]) + 1))
    out.append("0.0,")
    for v in t["numeric"]:
        out.append(repr(v) + ",")
    out.append("};")
    out.append("const char* const kDecompTags[%d] = {" % len(t["tag_names"]))
    for name in t["tag_names"]:
        out.append(c_string(name) + ",")
    out.append("};")
    emit_array(out, "std::uint32_t", "kDecompData", t["decomp_data"])
    emit_array(out, "std::uint16_t", "kDecompIndex1", t["dec1"])
    emit_array(out, "std::uint16_t", "kDecompIndex2", t["dec2"])
    out.append("const std::size_t kCompositionCount = %d;" % len(t["pairs"]))
    emit_array(out, "std::uint64_t", "kCompositionKeys", ["%du" % k for k, _ in t["pairs"]], 8)
    emit_array(out, "std::uint32_t", "kCompositionValues", [v for _, v in t["pairs"]])
    out.append("")
    emit_string(out, "const char kNameLexicon[]", t["lexicon"])
    emit_array(out, "std::uint32_t", "kNameLexiconOffsets", t["lexicon_offsets"])
    out.append("const std::size_t kNameCount = %d;" % len(t["name_cps"]))
    emit_array(out, "std::uint32_t", "kNameCodePoints", t["name_cps"])
    emit_array(out, "std::uint32_t", "kNameOffsets", t["name_offsets"])
    emit_array(out, "std::uint16_t", "kNameWords", t["name_words"])
    emit_array(out, "std::uint32_t", "kNamesByText", t["by_name"])
    out.append("")
    out.append("const char* const kRulePrefixes[%d] = {" % len(RULE_PREFIXES))
    for p in RULE_PREFIXES:
        out.append(c_string(p) + ",")
    out.append("};")
    out.append("const std::size_t kRulePrefixCount = %d;" % len(RULE_PREFIXES))
    out.append("const RuleRange kRuleRanges[%d] = {" % len(t["rule_ranges"]))
    for first, last, p in t["rule_ranges"]:
        out.append("{0x%X,0x%X,%d}," % (first, last, p))
    out.append("};")
    out.append("const std::size_t kRuleRangeCount = %d;" % len(t["rule_ranges"]))
    out.append("")
    out.append("const std::size_t kAliasCount = %d;" % len(t["aliases"]))
    emit_string(out, "const char kAliasText[]", t["alias_text"])
    emit_array(out, "std::uint32_t", "kAliasOffsets", t["alias_offsets"])
    emit_array(out, "std::uint32_t", "kAliasCodePoints", [cp for _, cp in t["aliases"]])
    out.append("")
    for label, names in zip(("L", "V", "T"), t["jamo"]):
        out.append("const char* const kJamo%s[%d] = {%s};" % (
            label, len(names), ",".join(c_string(n) for n in names)))
    out.append("")
    out.append("}  // namespace obrix::unicode::detail")
    out.append("")
    return "\n".join(out)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ucd", required=True, help="directory of the JSON UCD files")
    parser.add_argument("--out", required=True, help="C++ source to write")
    args = parser.parse_args(argv)
    text = render(build(Data(args.ucd)))
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    tmp = args.out + ".tmp"
    with open(tmp, "w", encoding="ascii", newline="\n") as f:
        f.write(text)
    os.replace(tmp, args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
