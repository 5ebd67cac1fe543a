#!/usr/bin/env python3
"""Generates the element classes of the project document from its tables.

Usage: generate_elements.py --out DIR TABLE.toml...

Reads every table given (see document/schema/FORMAT.md), checks them as one
schema and writes into DIR:
  document/CqvpForward.h        forward declarations of every class
  document/CqvpElements.h       every class (includes the per-table headers)
  document/CqvpParser.h         the project-document reader and its factories
  document/CqvpParser.cpp       the element dispatcher (a generated hash table)
  document/CqvpEnums.h          the enum text tables (internal)
  document/CqvpHooks.h          declarations of hand-written read hooks
  document/schema/<stem>.h/.cpp one pair per table file
Files whose content did not change are left untouched. On a table error it
prints "file: element "Name": key: message" for each error and exits with 1.
"""

import argparse
import keyword
import os
import re
import sys
import tomllib

# ---------------------------------------------------------------------------
# Errors

class TableError(Exception):
    pass


class Reporter:
    def __init__(self):
        self.errors = []

    def error(self, file, element, key, message):
        where = os.path.basename(file) if file else "<schema>"
        parts = [where]
        if element:
            parts.append(f'element "{element}"')
        if key:
            parts.append(key)
        self.errors.append(": ".join(parts) + ": " + message)

    def check(self):
        if self.errors:
            for e in self.errors:
                print("error: " + e, file=sys.stderr)
            print(f"{len(self.errors)} table error(s); no code generated", file=sys.stderr)
            sys.exit(1)


R = Reporter()

TYPES = {
    "text": "std::wstring",
    "arena_text": "CxmlText",
    "uuid": "std::wstring",
    "double": "double",
    "int": "std::int32_t",
    "unsigned": "std::uint32_t",
    "bool": "bool",
    "enum": "std::uint32_t",
}
WRITES = {"always", "nonzero", "nonempty", "not_default"}
WRITE_FITS = {
    "always": set(TYPES),
    "nonzero": {"double", "int", "unsigned", "bool", "enum"},
    "nonempty": {"text", "arena_text", "uuid"},
    "not_default": set(TYPES),
}
ELEMENT_KEYS = {"name", "class", "root", "parents", "attributes", "slots", "groups", "omit", "repeat", "hooks"}
ATTRIBUTE_KEYS = {"name", "type", "default", "write", "enum", "converter", "field"}
SLOT_KEYS = {"element", "name", "kind", "group", "builder", "read", "repeat"}
GROUP_KEYS = {"name", "index"}
OMIT_KEYS = {"fields", "slots", "empty_slots"}
HOOK_KEYS = {"read", "members", "include"}
ENUM_KEYS = {"name", "values", "other"}
IDENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
CPP_RESERVED = set(keyword.kwlist) | {
    "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case",
    "catch", "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept", "const",
    "consteval", "constexpr", "constinit", "const_cast", "continue", "co_await", "co_return",
    "co_yield", "decltype", "default", "delete", "do", "double", "dynamic_cast", "else", "enum",
    "explicit", "export", "extern", "false", "float", "for", "friend", "goto", "if", "inline", "int",
    "long", "mutable", "namespace", "new", "noexcept", "not", "not_eq", "nullptr", "operator", "or",
    "or_eq", "private", "protected", "public", "register", "reinterpret_cast", "requires", "return",
    "short", "signed", "sizeof", "static", "static_assert", "static_cast", "struct", "switch",
    "template", "this", "thread_local", "throw", "true", "try", "typedef", "typeid", "typename",
    "union", "unsigned", "using", "virtual", "void", "volatile", "wchar_t", "while", "xor", "xor_eq",
    # members of CxmlElement that a field must not hide
    "getName", "getAttributeCount", "getAttribute", "addAttribute", "addAttributeCopy", "getChildCount",
    "getChild", "addChild", "getChildren", "getText", "setText", "isDefault", "writeAttributes",
    "hasText", "writeText", "appendText", "foldWhiteSpace", "kElementName",
}

# ---------------------------------------------------------------------------
# Model


class Attribute:
    def __init__(self, d, file, elem):
        self.name = d.get("name")
        self.type = d.get("type")
        self.write = d.get("write", "always")
        self.enum = d.get("enum")
        self.converter = d.get("converter")
        self.field = d.get("field", self.name)
        self.default = d.get("default")
        self.file = file
        self.elem = elem


class Slot:
    def __init__(self, d, file, elem):
        self.element = d.get("element")
        self.name = d.get("name", self.element)
        self.kind = d.get("kind", "single")
        self.group = d.get("group")
        self.builder = d.get("builder", False)
        self.read = d.get("read", True)
        self.file = file
        self.elem = elem
        self.child = None      # the child Element once resolved
        self.linked = False    # named by the child's parents


class Element:
    def __init__(self, d, file):
        self.file = file
        self.stem = os.path.splitext(os.path.basename(file))[0]
        self.name = d.get("name")
        self.cls = d.get("class")
        self.root = d.get("root", False)
        self.parents_raw = d.get("parents", [])
        self.attributes = [Attribute(a, file, self) for a in d.get("attributes", []) if isinstance(a, dict)]
        self.raw = d
        self.slots = []
        self.groups = d.get("groups", [])
        self.omit = d.get("omit")
        self.hooks = d.get("hooks", {})
        self.links = []   # (parent Element, Slot) in parents order

    @property
    def suffix(self):
        return self.cls[4:]


def expand(value, var, i):
    if isinstance(value, str):
        return value.replace("{" + var + "}", str(i))
    if isinstance(value, list):
        return [expand(v, var, i) for v in value]
    if isinstance(value, dict):
        return {k: expand(v, var, i) for k, v in value.items() if k != "repeat"}
    return value


def repeat_range(d, file, elem, key):
    rep = d["repeat"]
    if not isinstance(rep, dict) or set(rep) - {"var", "from", "to"} or not all(
            isinstance(rep.get(k), int) for k in ("from", "to")):
        R.error(file, elem, key, 'repeat must be { var = "i", from = <int>, to = <int> }')
        return None, []
    var = rep.get("var", "i")
    if not isinstance(var, str) or not IDENT.match(var):
        R.error(file, elem, key, "repeat var must be an identifier")
        return None, []
    if rep["to"] < rep["from"] or rep["to"] - rep["from"] > 10000:
        R.error(file, elem, key, "repeat range is empty or too large")
        return None, []
    return var, range(rep["from"], rep["to"] + 1)


def check_keys(d, allowed, file, elem, key):
    if not isinstance(d, dict):
        R.error(file, elem, key, "must be a table")
        return False
    for k in d:
        if k not in allowed:
            R.error(file, elem, f"{key}.{k}" if key else k, f'unknown key "{k}"')
    return True


def load(files):
    elements, enums, names, name_files = [], {}, None, []
    for file in files:
        try:
            with open(file, "rb") as f:
                data = tomllib.load(f)
        except OSError as e:
            R.error(file, None, None, f"cannot read: {e.strerror}")
            continue
        except tomllib.TOMLDecodeError as e:
            R.error(file, None, None, f"not valid TOML: {e}")
            continue
        for top in data:
            if top not in ("element", "enum", "names"):
                R.error(file, None, top, f'unknown top-level key "{top}" (expected element, enum or names)')
        if "names" in data:
            names = names if names is not None else {}
            name_files.append(file)
            if not isinstance(data["names"], dict):
                R.error(file, None, "names", "must be a table of lists")
            else:
                for topic, lst in data["names"].items():
                    if not isinstance(lst, list):
                        R.error(file, None, f"names.{topic}", "must be a list")
                        continue
                    for item in lst:
                        if isinstance(item, str):
                            seq = [item]
                        elif isinstance(item, dict) and set(item) == {"pattern", "from", "to"}:
                            seq = [item["pattern"].replace("{i}", str(i)) for i in range(item["from"], item["to"] + 1)]
                        else:
                            R.error(file, None, f"names.{topic}", f"bad entry {item!r}")
                            continue
                        for n in seq:
                            if n in names:
                                R.error(file, None, f"names.{topic}", f'duplicate element name "{n}"')
                            names[n] = file
        for e in data.get("enum", []):
            if not check_keys(e, ENUM_KEYS, file, None, "enum"):
                continue
            en = e.get("name")
            if not isinstance(en, str) or not IDENT.match(en):
                R.error(file, None, "enum.name", f"missing or not an identifier: {en!r}")
                continue
            if en in enums:
                R.error(file, None, f"enum {en}", "duplicate enum name")
                continue
            vals = e.get("values")
            ok = isinstance(vals, list) and vals and all(
                isinstance(v, list) and len(v) == 2 and isinstance(v[0], str) and isinstance(v[1], int)
                and 0 <= v[1] <= 0xFFFFFFFF for v in vals)
            if not ok:
                R.error(file, None, f"enum {en}.values", 'must be a non-empty list of ["TEXT", number]')
                continue
            texts = [v[0] for v in vals]
            numbers = [v[1] for v in vals]
            if len(set(texts)) != len(texts) or len(set(numbers)) != len(numbers):
                R.error(file, None, f"enum {en}.values", "texts and numbers must be distinct")
            other = e.get("other")
            if not isinstance(other, int) or not 0 <= other <= 0xFFFFFFFF:
                R.error(file, None, f"enum {en}.other", "missing or not a number")
                continue
            enums[en] = {"values": vals, "other": other, "file": file}
        for d in data.get("element", []):
            if not isinstance(d, dict):
                R.error(file, None, "element", "must be a table")
                continue
            label = d.get("name", "?")
            check_keys(d, ELEMENT_KEYS, file, label, "")
            if "repeat" in d:
                var, rng = repeat_range(d, file, label, "repeat")
                for i in rng:
                    elements.append(make_element(expand(d, var, i), file))
            else:
                elements.append(make_element(d, file))
    return elements, enums, names


def make_element(d, file):
    e = Element(d, file)
    label = e.name or "?"
    for k in ("name", "class"):
        if not isinstance(d.get(k), str) or not d.get(k):
            R.error(file, label, k, "missing (a non-empty string is required)")
    if isinstance(e.cls, str) and (not IDENT.match(e.cls) or not e.cls.startswith("Cqvp") or len(e.cls) <= 4):
        R.error(file, label, "class", f'"{e.cls}" must be an identifier starting with "Cqvp"')
    if not isinstance(e.root, bool):
        R.error(file, label, "root", "must be true or false")
    if not isinstance(e.parents_raw, list) or not all(isinstance(p, str) for p in e.parents_raw):
        R.error(file, label, "parents", "must be a list of element names")
        e.parents_raw = []
    for key in ("attributes", "slots", "groups"):
        if key in d and not isinstance(d[key], list):
            R.error(file, label, key, "must be a list")
    for i, a in enumerate(d.get("attributes", []) if isinstance(d.get("attributes", []), list) else []):
        check_keys(a, ATTRIBUTE_KEYS, file, label, f"attributes[{i}]")
    slots = d.get("slots", []) if isinstance(d.get("slots", []), list) else []
    for i, s in enumerate(slots):
        if not check_keys(s, SLOT_KEYS, file, label, f"slots[{i}]"):
            continue
        if "repeat" in s:
            var, rng = repeat_range(s, file, label, f"slots[{i}].repeat")
            for j in rng:
                e.slots.append(Slot(expand(s, var, j), file, e))
        else:
            e.slots.append(Slot(s, file, e))
    if e.omit is not None:
        check_keys(e.omit, OMIT_KEYS, file, label, "omit")
    if e.hooks:
        check_keys(e.hooks, HOOK_KEYS, file, label, "hooks")
    for i, g in enumerate(e.groups if isinstance(e.groups, list) else []):
        check_keys(g, GROUP_KEYS, file, label, f"groups[{i}]")
    return e


# ---------------------------------------------------------------------------
# Checks


def check_default(a, enums):
    t, v = a.type, a.default
    f, label, key = a.file, a.elem.name, f"attributes.{a.name}.default"
    if v is None:
        a.default = {"text": "", "arena_text": "", "uuid": "", "double": 0.0, "int": 0, "unsigned": 0, "bool": False, "enum": 0}[t]
        return
    if t in ("text", "arena_text", "uuid"):
        if not isinstance(v, str):
            R.error(f, label, key, f"a {t} default must be a string")
    elif t == "double":
        if isinstance(v, bool) or not isinstance(v, (int, float)) or v != v or v in (float("inf"), float("-inf")):
            R.error(f, label, key, "a double default must be a finite number")
        else:
            a.default = float(v)
    elif t == "int":
        if isinstance(v, bool) or not isinstance(v, int) or not -2**31 <= v < 2**31:
            R.error(f, label, key, "an int default must be a 32-bit signed integer")
    elif t in ("unsigned", "enum"):
        if isinstance(v, bool) or not isinstance(v, int) or not 0 <= v < 2**32:
            R.error(f, label, key, f"an {t} default must be a 32-bit unsigned integer")
    elif t == "bool":
        if isinstance(v, bool):
            pass
        elif isinstance(v, int) and v in (0, 1):
            a.default = bool(v)
        else:
            R.error(f, label, key, "a bool default must be true, false, 0 or 1")


def check_identity(elements, names):
    """Element and class names: unique, one root, each a name of the document."""
    by_name, by_class = {}, {}
    for e in elements:
        if not isinstance(e.name, str) or not isinstance(e.cls, str):
            continue
        if e.name in by_name:
            R.error(e.file, e.name, "name", f"duplicate element name (also defined in {os.path.basename(by_name[e.name].file)})")
        else:
            by_name[e.name] = e
        if e.cls in by_class:
            R.error(e.file, e.name, "class", f'duplicate class name "{e.cls}" (also used by element "{by_class[e.cls].name}")')
        else:
            by_class[e.cls] = e
        if names is not None and e.name not in names:
            R.error(e.file, e.name, "name", "is not an element name of the project document (element_names.toml)")
    pending = set(names) - set(by_name) if names is not None else set()
    roots = [e for e in elements if e.root is True]
    if len(roots) > 1:
        for e in roots[1:]:
            R.error(e.file, e.name, "root", f'only one root class may exist (already "{roots[0].name}")')
    return by_name, pending


class Members:
    """The C++ members of one class: each name a valid identifier, declared once."""

    def __init__(self, e):
        self.e = e
        self.names = {}

    def __call__(self, nm, what, key):
        e = self.e
        if not isinstance(nm, str) or not IDENT.match(nm) or nm in CPP_RESERVED or nm == e.cls:
            R.error(e.file, e.name, key, f'"{nm}" cannot be a C++ member name of {e.cls} (set "field" or "name")')
            return
        if nm in self.names:
            R.error(e.file, e.name, key, f'member "{nm}" of {e.cls} is declared twice ({self.names[nm]} and {what})')
        self.names[nm] = what


def check_attributes(e, enums, member):
    """Attribute names, types, write conditions, enum tables, converters and defaults."""
    seen_attr = set()
    for a in e.attributes:
        key = f"attributes.{a.name}"
        if not isinstance(a.name, str) or not a.name:
            R.error(e.file, e.name, "attributes", "an attribute without name")
            continue
        if a.name in seen_attr:
            R.error(e.file, e.name, key, "duplicate attribute name")
        seen_attr.add(a.name)
        if a.type not in TYPES:
            R.error(e.file, e.name, key + ".type", f'unknown type "{a.type}" (one of {", ".join(TYPES)})')
            continue
        if a.write not in WRITES:
            R.error(e.file, e.name, key + ".write", f'unknown write condition "{a.write}" (one of {", ".join(sorted(WRITES))})')
        elif a.type not in WRITE_FITS[a.write]:
            R.error(e.file, e.name, key + ".write", f'"{a.write}" does not apply to type {a.type}')
        if a.type == "enum":
            if a.enum not in enums:
                R.error(e.file, e.name, key + ".enum", f'unknown enum table "{a.enum}"')
            if a.converter is not None:
                if not isinstance(a.converter, str) or not IDENT.match(a.converter):
                    R.error(e.file, e.name, key + ".converter", "must be an identifier")
                else:
                    member(a.converter, f"converter of {a.name}", key + ".converter")
        else:
            if a.enum is not None:
                R.error(e.file, e.name, key + ".enum", "only an enum attribute names an enum table")
            if a.converter is not None:
                R.error(e.file, e.name, key + ".converter", "only an enum attribute has a converter")
        member(a.field, f"attribute {a.name}", key)
        check_default(a, enums)


def check_slots(e, by_name, pending, member):
    """Slot kinds and children; the builders they ask for."""
    slot_names = {}
    builders = {}
    for s in e.slots:
        key = f"slots.{s.name}"
        if not isinstance(s.element, str) or not s.element:
            R.error(e.file, e.name, "slots", "a slot without element")
            continue
        if s.kind not in ("single", "list"):
            R.error(e.file, e.name, key + ".kind", f'unknown slot kind "{s.kind}" (single or list)')
        if not isinstance(s.builder, bool):
            R.error(e.file, e.name, key + ".builder", "must be true or false")
        if not isinstance(s.read, bool):
            R.error(e.file, e.name, key + ".read", "must be true or false")
        child = by_name.get(s.element)
        if child is None:
            if s.element in pending:
                s.child = None   # its element is still generic: no slot yet
            else:
                R.error(e.file, e.name, key + ".element", f'names no element of the schema ("{s.element}")')
            continue
        s.child = child
        member(s.name, f"slot {s.name}", key)
        slot_names[s.name] = s
        if s.builder is True:
            bn = "add" + child.suffix
            if bn in builders:
                R.error(e.file, e.name, key + ".builder", f"two builders named {e.cls}::{bn}")
            builders[bn] = s
            member(bn, f"builder {bn}", key + ".builder")
    e.live_slots = [s for s in e.slots if s.child is not None]
    e.slot_by_name = slot_names
    e.builders = builders


def check_groups(e, member):
    """Alternative groups: declared once, joined by single slots only."""
    e.group_list = []
    gnames = {}
    for g in e.groups if isinstance(e.groups, list) else []:
        if not isinstance(g, dict):
            continue
        gn = g.get("name")
        if not isinstance(gn, str) or not gn:
            R.error(e.file, e.name, "groups", "a group without name")
            continue
        if gn in gnames:
            R.error(e.file, e.name, f"groups.{gn}", "duplicate group name")
            continue
        idx = g.get("index")
        if idx is not None:
            member(idx, f"index of group {gn}", f"groups.{gn}.index")
        gnames[gn] = {"name": gn, "index": idx, "slots": []}
        e.group_list.append(gnames[gn])
    for s in e.slots:
        if s.group is None:
            continue
        if s.group not in gnames:
            R.error(e.file, e.name, f"slots.{s.name}.group", f'unknown group "{s.group}"')
        elif s.kind != "single":
            R.error(e.file, e.name, f"slots.{s.name}.group", "only single slots join a group")
        elif s.child is not None:
            gnames[s.group]["slots"].append(s)
    for g in e.group_list:
        if not g["slots"] and not any(s.group == g["name"] for s in e.slots):
            R.error(e.file, e.name, f'groups.{g["name"]}', "no slot joins this group")


def check_omit(e):
    """The omission rule: fields with their values, slots that must be omitted or empty."""
    e.omit_fields, e.omit_slots, e.omit_empty = [], [], []
    if isinstance(e.omit, dict):
        fields = e.omit.get("fields")
        attr_by_field = {a.field: a for a in e.attributes}
        if fields == "defaults":
            e.omit_fields = [(a, a.default) for a in e.attributes if a.type in TYPES]
            if not e.attributes:
                R.error(e.file, e.name, "omit.fields", '"defaults" on a class without attributes')
        elif isinstance(fields, dict):
            for fn, v in fields.items():
                a = attr_by_field.get(fn) or next((x for x in e.attributes if x.name == fn), None)
                if a is None:
                    R.error(e.file, e.name, f"omit.fields.{fn}", "names no attribute of this element")
                    continue
                ok = (isinstance(v, str) if a.type in ("text", "arena_text", "uuid") else
                      isinstance(v, bool) if a.type == "bool" else
                      isinstance(v, (int, float)) and not isinstance(v, bool))
                if not ok:
                    R.error(e.file, e.name, f"omit.fields.{fn}", f"value {v!r} does not fit type {a.type}")
                    continue
                e.omit_fields.append((a, v))
        elif fields is not None:
            R.error(e.file, e.name, "omit.fields", 'must be a table { field = value } or "defaults"')
        for key, target in (("slots", e.omit_slots), ("empty_slots", e.omit_empty)):
            v = e.omit.get(key)
            if v is None:
                continue
            if v == "all" and key == "slots":
                if not e.slots:
                    R.error(e.file, e.name, "omit.slots", '"all" on a class without slots')
                target.extend(e.slots)
            elif isinstance(v, list):
                for sn in v:
                    s = next((x for x in e.slots if x.name == sn), None)
                    if s is None:
                        R.error(e.file, e.name, f"omit.{key}", f'names no slot "{sn}"')
                    else:
                        target.append(s)
            else:
                R.error(e.file, e.name, f"omit.{key}", "must be a list of slot names" + (' or "all"' if key == "slots" else ""))
        if not (e.omit_fields or e.omit_slots or e.omit_empty or e.omit.get("slots") or e.omit.get("empty_slots")):
            if not any(k in e.omit for k in OMIT_KEYS):
                R.error(e.file, e.name, "omit", "needs fields, slots or empty_slots")


def check_hooks(e):
    """Hand-written read hooks, extra members and their header."""
    hooks = e.hooks if isinstance(e.hooks, dict) else {}
    if "read" in hooks and (not isinstance(hooks["read"], str) or not IDENT.match(hooks["read"])):
        R.error(e.file, e.name, "hooks.read", "must be a function name")
    if "members" in hooks and (not isinstance(hooks["members"], list) or not all(isinstance(m, str) for m in hooks["members"])):
        R.error(e.file, e.name, "hooks.members", "must be a list of declarations")
    if "include" in hooks and not isinstance(hooks["include"], str):
        R.error(e.file, e.name, "hooks.include", "must be a header path")


def check_parents(elements, by_name, pending):
    """Typed parents, both directions: every parent has a slot for the element,
    every readable slot is named by its child's parents."""
    for e in elements:
        if not isinstance(e.name, str) or not isinstance(e.cls, str):
            continue
        seen = set()
        for p in e.parents_raw:
            pname, _, sname = p.partition(".")
            if p in seen:
                R.error(e.file, e.name, "parents", f'"{p}" is listed twice')
            seen.add(p)
            parent = by_name.get(pname)
            if parent is None:
                if pname not in pending:
                    R.error(e.file, e.name, "parents", f'names no element of the schema ("{pname}")')
                continue
            if e.root:
                R.error(e.file, e.name, "parents", "the root class has no typed parent")
            cands = [s for s in getattr(parent, "live_slots", []) if s.child is e and (not sname or s.name == sname)]
            if not cands:
                R.error(e.file, e.name, "parents", f'parent "{pname}" has no slot for this element'
                        + (f' named "{sname}"' if sname else ""))
                continue
            if len(cands) > 1:
                R.error(e.file, e.name, "parents", f'parent "{pname}" has several slots for this element: write "{pname}.<slot>"')
                continue
            s = cands[0]
            if s.read is False:
                R.error(e.file, e.name, "parents", f'slot "{s.name}" of "{pname}" is marked read = false')
            s.linked = True
            e.links.append((parent, s))
    for e in elements:
        for s in getattr(e, "live_slots", []):
            if s.read is True and not s.linked:
                R.error(e.file, e.name, f"slots.{s.name}",
                        f'element "{s.element}" does not list "{e.name}" among its parents '
                        '(add it there, or mark the slot read = false)')


def check(elements, enums, names):
    """Checks the tables as one schema, kind by kind; resolves slots and links."""
    by_name, pending = check_identity(elements, names)
    for e in elements:
        if not isinstance(e.name, str) or not isinstance(e.cls, str):
            continue
        member = Members(e)
        check_attributes(e, enums, member)
        check_slots(e, by_name, pending, member)
        check_groups(e, member)
        check_omit(e)
        check_hooks(e)
    check_parents(elements, by_name, pending)
    return by_name, pending


# ---------------------------------------------------------------------------
# Emission helpers


def wlit(s):
    out = ['L"']
    for ch in s:
        o = ord(ch)
        if ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        elif 0x20 <= o < 0x7F:
            out.append(ch)
        else:
            out.append(f"\\U{o:08X}")
    out.append('"')
    return "".join(out)


def dlit(v):
    r = repr(float(v))
    return r if ("." in r or "e" in r or "n" in r) else r + ".0"


def cvalue(t, v):
    if t in ("text", "arena_text", "uuid"):
        return wlit(v)
    if t == "double":
        return dlit(v)
    if t == "int":
        return str(int(v)) if int(v) != -2**31 else "(-2147483647 - 1)"
    if t in ("unsigned", "enum"):
        return f"{int(v)}u"
    if t == "bool":
        return "true" if v else "false"
    raise AssertionError(t)


def ctype(slot):
    c = slot.child.cls
    return f"{c}*" if slot.kind == "single" else f"CqvpSlotList<{c}>"


def field_equals(a, v):
    f = a.field
    if a.type in ("text", "arena_text", "uuid"):
        return f"{f}.empty()" if v == "" else f"{f} == {wlit(v)}"
    if a.type == "double":
        return f"{f} == {dlit(v)}"
    if a.type == "bool":
        return f if v else f"!{f}"
    return f"{f} == {cvalue(a.type, v)}"


def write_condition(a):
    f = a.field
    if a.write == "always":
        return None
    if a.write == "nonempty":
        return f"!{f}.empty()"
    if a.write == "nonzero":
        return {"double": f"{f} != 0.0", "bool": f, "int": f"{f} != 0", "unsigned": f"{f} != 0u",
                "enum": f"{f} != 0u"}[a.type]
    # not_default
    if a.type in ("text", "arena_text", "uuid"):
        return f"!{f}.empty()" if a.default == "" else f"{f} != {wlit(a.default)}"
    if a.type == "bool":
        return f"!{f}" if a.default else f
    return f"{f} != {cvalue(a.type, a.default)}"


def write_call(a, enums):
    n = wlit(a.name)
    f = a.field
    if a.type in ("text", "arena_text", "uuid"):
        return f"formatter.writeStringAttribute({n}, {f});"
    if a.type == "double":
        return f"formatter.writeDoubleAttribute({n}, {f});"
    if a.type == "int":
        return f"formatter.writeIntAttribute({n}, {f});"
    if a.type == "unsigned":
        return f"formatter.writeUnsignedAttribute({n}, {f});"
    if a.type == "bool":
        return f"formatter.writeBoolAttribute({n}, {f});"
    if a.type == "enum":
        return f"formatter.writeStringAttribute({n}, cqvpEnumText{a.enum}({f}));"
    raise AssertionError


def group_others(slot):
    """The other slots of slot's alternative group (they must be empty for
    slot to take a child)."""
    if slot.kind != "single" or slot.group is None:
        return []
    return [s for s in slot.elem.slots if s.group == slot.group and s.child is not None and s is not slot]


def slot_args(owner, slot):
    """Arguments of cqvpAddChild: the owner, the slot, the rest of its group."""
    return ", ".join([owner, slot.name] + [s.name for s in group_others(slot)])


def link_read_call(parent, slot):
    """The call that links a read child into slot of its typed parent."""
    members = [f"&{parent.cls}::{slot.name}"] + [f"&{parent.cls}::{s.name}" for s in group_others(slot)]
    return f"cqvpLinkRead(*this, parent, {members[0]}, typed{''.join(', ' + m for m in members[1:])});"


HEADER_NOTE = "// Generated by tools/generate_elements.py from document/schema/*.toml. Do not edit."


def emit_class(e, enums):
    L = []
    L.append(f"// Element \"{e.name}\".")
    L.append(f"class {e.cls} final : public CxmlElement {{")
    L.append(" public:")
    L.append(f"  static constexpr std::wstring_view kElementName = {wlit(e.name)};")
    L.append("")
    L.append(f"  {e.cls}();")
    L.append(f"  ~{e.cls}() override;")
    if e.omit is not None:
        L.append("  bool isDefault() const override;")
    if e.attributes:
        L.append("  void writeAttributes(CxmlFormatter& formatter) const override;")
    for a in e.attributes:
        if a.type == "enum" and a.converter:
            L.append(f"  // Text of \"{a.name}\" to its value by the {a.enum} table.")
            L.append(f"  static std::uint32_t {a.converter}(std::wstring_view text) noexcept;")
    for g in e.group_list:
        if g["index"]:
            L.append(f"  // Position of the first filled slot of the {g['name']} group, or {len(g['slots'])} when none is.")
            L.append(f"  int {g['index']}() const noexcept;")
    if e.builders:
        L.append("")
        for bn, s in e.builders.items():
            L.append(f"  // New \"{s.element}\" child, linked into {s.name} ({'appended' if s.kind == 'list' else 'only while empty' if not s.group else 'only while its group is empty'}).")
            L.append(f"  {s.child.cls}* {bn}();")
    for m in (e.hooks.get("members", []) if isinstance(e.hooks, dict) else []):
        L.append(f"  {m}")
    if e.attributes:
        L.append("")
        for a in e.attributes:
            L.append(f"  {TYPES[a.type]} {a.field} = {cvalue(a.type, a.default)};")
    if e.live_slots:
        L.append("")
        for s in e.live_slots:
            init = " = nullptr" if s.kind == "single" else ""
            L.append(f"  {ctype(s)} {s.name}{init};")
    L.append("};")
    return L


def emit_source(e, enums, root_cls):
    L = []
    # constructor / destructor
    L.append(f"{e.cls}::{e.cls}() : CxmlElement(kElementName) {{}}")
    L.append(f"{e.cls}::~{e.cls}() = default;")
    L.append("")
    if e.omit is not None:
        conds = [field_equals(a, v) for a, v in e.omit_fields]
        conds += [f"cqvpSlotOmitted({s.name})" for s in e.omit_slots if s.child is not None]
        conds += [f"cqvpSlotEmpty({s.name})" for s in e.omit_empty if s.child is not None]
        L.append(f"bool {e.cls}::isDefault() const {{")
        # A rule that names a slot whose element is still generic cannot be
        # judged: never omit then, so that such a child is kept.
        if any(s.child is None for s in e.omit_slots + e.omit_empty):
            conds = ["false"]
        L.append(f"  return {' && '.join(conds) if conds else 'false'};")
        L.append("}")
        L.append("")
    if e.attributes:
        L.append(f"void {e.cls}::writeAttributes(CxmlFormatter& formatter) const {{")
        for a in e.attributes:
            cond = write_condition(a)
            call = write_call(a, enums)
            L.append(f"  if ({cond}) {call}" if cond else f"  {call}")
        L.append("}")
        L.append("")
    for a in e.attributes:
        if a.type == "enum" and a.converter:
            L.append(f"std::uint32_t {e.cls}::{a.converter}(std::wstring_view text) noexcept {{")
            L.append(f"  return cqvpEnumValue{a.enum}(text);")
            L.append("}")
            L.append("")
    for g in e.group_list:
        if g["index"]:
            L.append(f"int {e.cls}::{g['index']}() const noexcept {{")
            for i, s in enumerate(g["slots"]):
                L.append(f"  if ({s.name} != nullptr) return {i};")
            L.append(f"  return {len(g['slots'])};")
            L.append("}")
            L.append("")
    for bn, s in e.builders.items():
        L.append(f"{s.child.cls}* {e.cls}::{bn}() {{ return cqvpAddChild<{s.child.cls}>({slot_args('*this', s)}); }}")
    if e.builders:
        L.append("")
    # reader factory
    L.append(f"CxmlElement* CqvpParser::read{e.suffix}(CxmlElement* element, CxmlElement* parent) {{")
    L.append(f"  auto* typed = cqvpAdopt<{e.cls}>(*this, parent);")
    L.append("  if (typed == nullptr) return nullptr;")
    if e.root:
        L.append("  if (parent == nullptr) {")
        L.append("    if (auto* project = dynamic_cast<CqvpDocument*>(getDocument())) project->typedRoot = typed;")
        L.append("  }")
    if len(e.links) == 1:
        parent, s = e.links[0]
        L.append(f"  if (parent != nullptr && cqvpNameIs(parent->getName(), {wlit(parent.name)}))")
        L.append(f"    {link_read_call(parent, s)}")
    elif e.links:
        L.append("  if (parent != nullptr) {")
        L.append("    const std::wstring& parentName = parent->getName();")
        for i, (parent, s) in enumerate(e.links):
            kw = "if" if i == 0 else "else if"
            L.append(f"    {kw} (cqvpNameIs(parentName, {wlit(parent.name)}))")
            L.append(f"      {link_read_call(parent, s)}")
        L.append("  }")
    if e.attributes:
        L.append("  cqvpReadAttributes(*this, *element, *typed, {")
        for a in e.attributes:
            table = f", &cqvpEnumValue{a.enum}" if a.type == "enum" else ""
            L.append(f"      {{{wlit(a.name)}, &typed->{a.field}{table}}},")
        L.append("  });")
    else:
        L.append("  cqvpReadAttributes(*this, *element, *typed, {});")
    hook = e.hooks.get("read") if isinstance(e.hooks, dict) else None
    if hook:
        L.append(f"  {hook}(*this, *typed, parent);")
    L.append("  return typed;")
    L.append("}")
    L.append("")
    return L


def fnv(name, seed):
    h = (2166136261 ^ seed) & 0xFFFFFFFF
    for ch in name:
        h ^= ord(ch)
        h = (h * 16777619) & 0xFFFFFFFF
    return h


def build_hash(names):
    size = 1
    while size < 2 * len(names):
        size *= 2
    size *= 2
    best = None
    for seed in range(0, 2000):
        table = [None] * size
        worst = 0
        for n in names:
            i = fnv(n, seed) & (size - 1)
            probes = 1
            while table[i] is not None:
                i = (i + 1) & (size - 1)
                probes += 1
            table[i] = n
            worst = max(worst, probes)
        if best is None or worst < best[0]:
            best = (worst, seed, table)
        if worst == 1:
            break
    return size, best[1], best[2], best[0]


# ---------------------------------------------------------------------------
# Files


def write_if_changed(path, text, written):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    written.add(os.path.abspath(path))
    try:
        with open(path, "r", encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def generate(out, files, elements, enums, by_name):
    written = set()
    stems = []
    for f in files:
        stem = os.path.splitext(os.path.basename(f))[0]
        stems.append(stem)
    elements = [e for e in elements if isinstance(e.name, str)]
    classes = [e.cls for e in elements]
    root = next((e for e in elements if e.root), None)

    # forward declarations
    fwd = [HEADER_NOTE, "#pragma once", "// Forward declarations of the element classes of the project document.", ""]
    fwd += [f"class {c};" for c in classes]
    fwd += ["class CqvpParser;", ""]
    write_if_changed(os.path.join(out, "document/CqvpForward.h"), "\n".join(fwd), written)

    # enums (internal)
    en = [HEADER_NOTE, "#pragma once", "// Text tables of the enumerated attributes (internal to the generated code).",
          "#include <array>", "#include <cstdint>", "#include <string_view>", "", '#include "document/schema/CqvpSlots.h"', ""]
    for name, t in enums.items():
        en.append(f"inline std::uint32_t cqvpEnumValue{name}(std::wstring_view text) noexcept {{")
        for txt, num in t["values"]:
            en.append(f"  if (text == std::wstring_view({wlit(txt)})) return {num}u;")
        en.append(f"  return {t['other']}u;")
        en.append("}")
        en.append(f"inline std::wstring_view cqvpEnumText{name}(std::uint32_t value) noexcept {{")
        en.append("  switch (value) {")
        for txt, num in t["values"]:
            en.append(f"    case {num}u: return {wlit(txt)};")
        en.append("    default: return {};")
        en.append("  }")
        en.append("}")
        en.append("")
    en.append("// Every table, by name.")
    en.append(f"inline constexpr std::array<CqvpEnumTable, {len(enums)}> kCqvpEnums = {{{{")
    for name in enums:
        en.append(f"    {{{wlit(name)}, &cqvpEnumValue{name}, &cqvpEnumText{name}}},")
    en += ["}};", ""]
    write_if_changed(os.path.join(out, "document/CqvpEnums.h"), "\n".join(en), written)

    # hooks
    hk = [HEADER_NOTE, "#pragma once", "// Hand-written read hooks named by the tables (defined in document/schema/*.cpp).",
          "class CxmlElement;", '#include "document/CqvpForward.h"', ""]
    for e in elements:
        h = e.hooks.get("read") if isinstance(e.hooks, dict) else None
        if h:
            hk.append(f"void {h}(CqvpParser& parser, {e.cls}& element, CxmlElement* parent);")
    write_if_changed(os.path.join(out, "document/CqvpHooks.h"), "\n".join(hk) + "\n", written)

    # per table
    for f, stem in zip(files, stems):
        mine = [e for e in elements if e.file == f]
        h = [HEADER_NOTE, "#pragma once", f"// Element classes of the table {stem}.toml.", "#include <cstdint>",
             "#include <string>", "#include <string_view>", "", '#include "document/CqvpForward.h"',
             '#include "document/schema/CqvpSlots.h"', '#include "document/CxmlElement.h"']
        incs = sorted({e.hooks["include"] for e in mine if isinstance(e.hooks, dict) and e.hooks.get("include")})
        h += [f'#include "{i}"' for i in incs]
        h += ["", "class CxmlFormatter;", ""]
        for e in mine:
            h += emit_class(e, enums)
            h.append("")
        write_if_changed(os.path.join(out, f"document/schema/{stem}.h"), "\n".join(h), written)
        c = [HEADER_NOTE, f'#include "document/schema/{stem}.h"', "", '#include "document/CqvpElements.h"',
             '#include "document/CqvpEnums.h"', '#include "document/CqvpHooks.h"', '#include "document/CqvpParser.h"',
             '#include "document/CqvpDocument.h"', '#include "document/CxmlFormatter.h"', ""]
        for e in mine:
            c += emit_source(e, enums, root)
        write_if_changed(os.path.join(out, f"document/schema/{stem}.cpp"), "\n".join(c), written)

    # umbrella
    um = [HEADER_NOTE, "#pragma once", "// Every element class of the project document.", '#include "document/CqvpForward.h"']
    um += [f'#include "document/schema/{s}.h"' for s in stems]
    converters = [(e, a) for e in elements for a in e.attributes if a.type == "enum" and a.converter]
    um += ["", "#include <array>", "",
           "// The named converters of the element classes and their tables.",
           f"inline constexpr std::array<CqvpEnumConverter, {len(converters)}> kCqvpEnumConverters = {{{{"]
    um += [f"    {{{wlit(e.cls + '::' + a.converter)}, {wlit(a.enum)}, &{e.cls}::{a.converter}}},"
           for e, a in converters]
    um += ["}};"]
    write_if_changed(os.path.join(out, "document/CqvpElements.h"), "\n".join(um) + "\n", written)

    # parser
    ph = [HEADER_NOTE, "#pragma once",
          "// The project-document reader: a CxmlParser whose createElement replaces each",
          "// parsed element of a known name by an element of its class (its reader",
          "// factory), and keeps elements of other names generic.",
          '#include "document/CqvpForward.h"', '#include "document/CxmlParser.h"', "",
          "class CqvpParser : public CxmlParser {", " public:", "  CqvpParser() = default;", "  ~CqvpParser() override;", "",
          "  // The dispatcher: the reader factory of the element's name (whole name,",
          "  // exact, case-sensitive), or CxmlParser::createElement for any other name.",
          "  CxmlElement* createElement(CxmlElement* element, CxmlElement* parent) override;", "",
          "  // Reader factories: each takes the parsed generic element and its parent",
          "  // (null at top level) and returns the element to keep, or null.",
          ]
    for e in elements:
        ph.append(f"  CxmlElement* read{e.suffix}(CxmlElement* element, CxmlElement* parent);")
    ph += ["", "  using Factory = CxmlElement* (CqvpParser::*)(CxmlElement* element, CxmlElement* parent);",
           "  // The factory of an element name, or null when the name has no class.",
           "  static Factory findFactory(std::wstring_view name) noexcept;",
           "};", ""]
    write_if_changed(os.path.join(out, "document/CqvpParser.h"), "\n".join(ph), written)

    names = [e.name for e in elements]
    size, seed, table, worst = build_hash(names) if names else (2, 0, [None, None], 0)
    fac = {e.name: e for e in elements}
    pc = [HEADER_NOTE, '#include "document/CqvpParser.h"', "", "#include <cstdint>", "#include <cwchar>", "",
          '#include "document/CqvpElements.h"', "",
          "namespace {", "",
          f"// Open-addressing table of the {len(names)} element names that have a class,",
          f"// FNV-1a with seed {seed}; at most {worst} probe(s) for a known name.",
          "struct FactoryEntry {", "  const wchar_t* name;", "  std::uint32_t length;", "  CqvpParser::Factory factory;", "};", "",
          f"constexpr std::uint32_t kTableMask = {size - 1}u;",
          f"constexpr std::uint32_t kMaxProbes = {worst}u;",
          f"const FactoryEntry kTable[{size}] = {{"]
    for n in table:
        if n is None:
            pc.append("    {nullptr, 0u, nullptr},")
        else:
            pc.append(f"    {{{wlit(n)}, {len(n)}u, &CqvpParser::read{fac[n].suffix}}},")
    pc += ["};", "",
           "inline std::uint32_t hashName(std::wstring_view name) noexcept {",
           f"  std::uint32_t h = 2166136261u ^ {seed}u;",
           "  for (wchar_t c : name) {",
           "    h ^= static_cast<std::uint32_t>(c);",
           "    h *= 16777619u;",
           "  }",
           "  return h;",
           "}", "",
           "}  // namespace", "",
           "CqvpParser::~CqvpParser() = default;", "",
           "CqvpParser::Factory CqvpParser::findFactory(std::wstring_view name) noexcept {",
           "  std::uint32_t i = hashName(name) & kTableMask;",
           "  for (std::uint32_t probe = 0; probe < kMaxProbes; ++probe, i = (i + 1) & kTableMask) {",
           "    const FactoryEntry& entry = kTable[i];",
           "    if (entry.name == nullptr) return nullptr;",
           "    if (entry.length == name.size() && std::wmemcmp(entry.name, name.data(), name.size()) == 0)",
           "      return entry.factory;",
           "  }",
           "  return nullptr;",
           "}", "",
           "CxmlElement* CqvpParser::createElement(CxmlElement* element, CxmlElement* parent) {",
           "  if (element == nullptr) return nullptr;",
           "  if (Factory factory = findFactory(element->getName())) return (this->*factory)(element, parent);",
           "  return CxmlParser::createElement(element, parent);",
           "}", ""]
    write_if_changed(os.path.join(out, "document/CqvpParser.cpp"), "\n".join(pc), written)
    return written


def main(argv):
    ap = argparse.ArgumentParser(description="Generate the project-document element classes from their tables.")
    ap.add_argument("--out", help="output folder (omit to check the tables only)")
    ap.add_argument("tables", nargs="+")
    args = ap.parse_args(argv)
    files = sorted(args.tables, key=lambda p: os.path.basename(p))
    elements, enums, names = load(files)
    R.check()
    by_name, pending = check(elements, enums, names)
    R.check()
    if args.out:
        generate(args.out, files, elements, enums, by_name)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
