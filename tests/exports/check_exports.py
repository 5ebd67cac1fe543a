#!/usr/bin/env python3
"""Checks that a shared library exports only the public interface.

usage: check_exports.py LIBRARY INCLUDE_DIR_OR_HEADER...

The public interface is what the given headers and the headers and sources
under the given folders mark with KVTHQV_API: classes and structs (all their
members, vtables and type information, but not the implementation records
nested in them, Class::Impl) and free functions. Every symbol that
`nm -D --defined-only` lists for LIBRARY must belong to one of them; the
symbols the linker itself defines are allowed. No symbol of a library we link (Xerces, tinyxml2,
minizip, zlib, libpng, libjpeg, TBB, PROJ) or of the C++ standard library may
be listed at all. Prints each symbol that does not belong and exits 1.
"""
import pathlib
import re
import subprocess
import sys

MACRO = "KVTHQV_API"
LINKER_SYMBOLS = {"_init", "_fini", "_edata", "_end", "__bss_start"}
# Names of the libraries linked into ours, which must never be re-exported.
FOREIGN = re.compile(r"xercesc|tinyxml2|\btbb::|\bstd::|\b__gnu_cxx::|\bEigen::|^(unz|zip|inflate|deflate|crc32|"
                     r"adler32|compress|uncompress|gz|png_|jpeg_|jinit_|proj_|pj_)")
# The implementation record nested in a public class (Class::Impl) is internal.
INTERNAL_RECORD = "Impl"
TYPE_PREFIXES = ("vtable for ", "typeinfo for ", "typeinfo name for ", "VTT for ",
                 "construction vtable for ", "non-virtual thunk to ", "virtual thunk to ",
                 "covariant return thunk to ", "guard variable for ")


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    return re.sub(r"^\s*#[^\n]*", " ", text, flags=re.M)  # the macro's own definition


def public_names(include_dirs):
    classes, functions = set(), set()
    paths = []
    for entry in map(pathlib.Path, include_dirs):
        paths += [entry] if entry.is_file() else sorted(p for p in entry.rglob("*") if p.is_file())
    for path in paths:
        if path.suffix not in (".h", ".hpp", ".cpp"):
            continue
        text = strip_comments(path.read_text(encoding="utf-8"))
        for m in re.finditer(r"\b(?:class|struct)\s+" + MACRO + r"\s+(\w+)", text):
            classes.add(m.group(1))
        for m in re.finditer(r"\b" + MACRO + r"\b([^;{]*?)\(", text):
            before = m.group(1)
            if re.search(r"\b(class|struct)\b", before):
                continue
            name = re.search(r"(operator\s*\S+|~?\w+)\s*$", before)
            if name:
                functions.add(name.group(1).replace(" ", ""))
    return classes, functions


def scope_components(demangled):
    """The qualified name without parameters and template arguments, split at ::."""
    name = demangled
    for prefix in TYPE_PREFIXES:
        if name.startswith(prefix):
            name = name[len(prefix):]
    depth, out = 0, []
    for ch in name:
        if ch == "<":
            depth += 1
        elif ch == ">":
            depth -= 1
        elif ch == "(" and depth == 0:
            break
        elif depth == 0:
            out.append(ch)
    name = "".join(out).strip()
    name = name.split(" ")[-1] if " " in name and "operator" not in name else name
    return [part for part in name.split("::") if part]


def belongs(symbol, demangled, classes, functions):
    if symbol in LINKER_SYMBOLS:
        return True
    base = next((demangled[len(p):] for p in TYPE_PREFIXES if demangled.startswith(p)), demangled)
    if FOREIGN.search(base) and not base.startswith("Korveth::"):
        return False
    parts = scope_components(demangled)
    if not parts or INTERNAL_RECORD in parts:
        return False
    if any(part in classes for part in parts):
        return True
    return parts[-1].replace(" ", "") in functions


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    library, include_dirs = sys.argv[1], sys.argv[2:]
    classes, functions = public_names(include_dirs)
    listing = subprocess.run(["nm", "-D", "--defined-only", library],
                             check=True, capture_output=True, text=True).stdout
    symbols = [line.split()[-1] for line in listing.splitlines() if line.strip()]
    demangled = subprocess.run(["c++filt"], input="\n".join(symbols), check=True,
                               capture_output=True, text=True).stdout.splitlines()
    stray = [(s, d) for s, d in zip(symbols, demangled) if not belongs(s, d, classes, functions)]
    for symbol, name in stray:
        print(f"exported but not marked {MACRO}: {name} ({symbol})")
    print(f"{len(symbols)} exported symbols, {len(stray)} outside the public interface "
          f"({len(classes)} public classes, {len(functions)} public functions)")
    return 1 if stray else 0


if __name__ == "__main__":
    sys.exit(main())
