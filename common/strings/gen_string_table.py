#!/usr/bin/env python3
"""Turns a string-table text file into a C++ source with a sorted constant table,
or into a header that names its ids.

Input lines: "<id><TAB><text>" or "<id><TAB><name><TAB><text>". Empty lines and
lines starting with '#' are skipped. In the text, "\\n", "\\t" and "\\\\" stand
for a line end, a tab and a backslash (a text holds no raw tab). Ids are decimal,
0 to 65535, each at most once. A name is a C++ constant name (k, a capital, then
letters and digits), each at most once.

Usage: gen_string_table.py INPUT OUTPUT FUNCTION
FUNCTION is the name (inside namespace vr) of the function that returns the
table, e.g. default_string_table or program_string_table.

Usage: gen_string_table.py --names INPUT OUTPUT NAMESPACE
writes a header with one constant per id, in NAMESPACE, and kNamedTexts, the
list of every name with its id; every entry of INPUT must then have a name.
The header is rewritten only when it changes, so that editing a text does not
rebuild its users.
"""
import re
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


NAME = re.compile(r"k[A-Z][A-Za-z0-9]*")


def read_entries(source):
    """Returns {id: text} and [(name, id)] in file order."""
    entries = {}
    names = []
    named = set()
    with open(source, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\r\n")
            where = f"{source}:{number}"
            if not line.strip() or line.startswith("#"):
                continue
            fields = line.split("\t")
            if len(fields) == 2:
                ident, text = fields
                name = None
            elif len(fields) == 3:
                ident, name, text = fields
            else:
                sys.exit(f"{where}: expected <id><TAB><text> or <id><TAB><name><TAB><text>")
            if not ident.isdigit() or int(ident) > 65535:
                sys.exit(f"{where}: bad id {ident!r}")
            ident = int(ident)
            if ident in entries:
                sys.exit(f"{where}: id {ident} given twice")
            if name is not None:
                if not NAME.fullmatch(name):
                    sys.exit(f"{where}: bad name {name!r}")
                if name in named:
                    sys.exit(f"{where}: name {name} given twice")
                named.add(name)
                names.append((name, ident))
            entries[ident] = unescape(text, where)
    return entries, names


def write_if_changed(target, code):
    try:
        with open(target, encoding="utf-8") as f:
            if f.read() == code:
                return
    except FileNotFoundError:
        pass
    with open(target, "w", encoding="utf-8") as f:
        f.write(code)


def write_names(source, target, namespace):
    entries, names = read_entries(source)
    if len(names) != len(entries):
        unnamed = sorted(set(entries) - {ident for _, ident in names})
        sys.exit(f"{source}: id {unnamed[0]} has no name")
    constants = "\n".join(f"inline constexpr uint32_t {name} = {ident};" for name, ident in names)
    rows = "\n".join(f'    {{"{name}", {name}}},' for name, _ in names)
    code = f"""// Generated from {source.split('/')[-1]} by gen_string_table.py; do not edit.
#pragma once

#include <cstdint>

namespace {namespace} {{

{constants}

struct NamedText {{
  const char* name;
  uint32_t id;
}};

// Every name above with its id, in the order of the text file.
inline constexpr NamedText kNamedTexts[] = {{
{rows}
}};

}}  // namespace {namespace}
"""
    write_if_changed(target, code)


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "--names":
        write_names(*sys.argv[2:])
        return
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    source, target, function = sys.argv[1:]
    entries, _ = read_entries(source)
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
