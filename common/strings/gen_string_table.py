#!/usr/bin/env python3
"""Turns a string-table text file into a C++ source with a sorted constant table.

Input lines: "<id><TAB><text>". Empty lines and lines starting with '#' are
skipped. In the text, "\\n", "\\t" and "\\\\" stand for a line end, a tab and a
backslash. Ids are decimal, 0 to 65535, each at most once.

Usage: gen_string_table.py INPUT OUTPUT FUNCTION
FUNCTION is the name (inside namespace vr) of the function that returns the
table, e.g. default_string_table or program_string_table.
"""
import sys


def unescape(text, where):
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\":
            if i + 1 >= len(text) or text[i + 1] not in "nt\\":
                sys.exit(f"{where}: unknown escape in text")
            out.append({"n": "\n", "t": "\t", "\\": "\\"}[text[i + 1]])
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def cxx_literal(text):
    out = ['"']
    for byte in text.encode("utf-8"):
        ch = chr(byte)
        if ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\t":
            out.append("\\t")
        elif ch == "?":
            out.append("\\?")  # no trigraphs
        elif 0x20 <= byte < 0x7F:
            out.append(ch)
        else:
            out.append("\\%03o" % byte)
    out.append('"')
    return "".join(out)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    source, target, function = sys.argv[1:]
    entries = {}
    with open(source, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\r\n")
            where = f"{source}:{number}"
            if not line.strip() or line.startswith("#"):
                continue
            if "\t" not in line:
                sys.exit(f"{where}: expected <id><TAB><text>")
            ident, text = line.split("\t", 1)
            if not ident.isdigit() or int(ident) > 65535:
                sys.exit(f"{where}: bad id {ident!r}")
            ident = int(ident)
            if ident in entries:
                sys.exit(f"{where}: id {ident} given twice")
            entries[ident] = unescape(text, where)
    rows = "\n".join(f"    {{{i}, {cxx_literal(entries[i])}}}," for i in sorted(entries))
    code = f"""// Generated from {source.split('/')[-1]} by gen_string_table.py; do not edit.
#include "common/strings/string_table.h"

namespace vr {{
namespace {{
constexpr StringTableEntry kEntries[] = {{
{rows if rows else '    {0, nullptr},'}
}};
}}  // namespace

const StringTable& {function}() {{
  static const StringTable table(kEntries, {len(entries)});
  return table;
}}

}}  // namespace vr
"""
    with open(target, "w", encoding="utf-8") as f:
        f.write(code)


if __name__ == "__main__":
    main()
