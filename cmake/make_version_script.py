#!/usr/bin/env python3
"""Writes the linker version script of the shared library.

usage: make_version_script.py TEMPLATE OUTPUT ARCHIVE...

Copies TEMPLATE to OUTPUT with @QV_INTERNAL_SYMBOLS@ replaced by the names of
the internal symbols that would otherwise be exported: the members, vtables
and type information of the implementation records nested in public classes
(Class::Impl), which inherit the visibility of their class. The names come
from the default-visibility definitions in the folder libraries (readelf);
the output is rewritten only when it changes.
"""
import pathlib
import re
import subprocess
import sys

PREFIXES = ("vtable for ", "typeinfo for ", "typeinfo name for ", "VTT for ", "construction vtable for ",
            "non-virtual thunk to ", "virtual thunk to ", "guard variable for ")


def default_definitions(archives):
    names = set()
    listing = subprocess.run(["readelf", "-sW", *archives], check=True, capture_output=True, text=True).stdout
    for line in listing.splitlines():
        fields = line.split()
        # Num: Value Size Type Bind Vis Ndx Name
        if len(fields) == 8 and fields[4] in ("GLOBAL", "WEAK") and fields[5] == "DEFAULT" and fields[6] != "UND":
            if "Korveth" in fields[7]:
                names.add(fields[7])
    return sorted(names)


def is_internal(demangled):
    """Whether the name (without its parameters) lies in a nested Impl class."""
    name = next((demangled[len(p):] for p in PREFIXES if demangled.startswith(p)), demangled)
    return re.search(r"::Impl(::|$)", name.split("(")[0]) is not None


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    template, output, archives = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), sys.argv[3:]
    names = default_definitions(archives) if archives else []
    demangled = subprocess.run(["c++filt"], input="\n".join(names), check=True, capture_output=True,
                               text=True).stdout.splitlines() if names else []
    internal = [n for n, d in zip(names, demangled) if is_internal(d)]
    text = template.read_text().replace("@QV_INTERNAL_SYMBOLS@", "\n    ".join(f"{n};" for n in internal))
    if not output.exists() or output.read_text() != text:
        output.write_text(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
