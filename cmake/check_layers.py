#!/usr/bin/env python3
"""Checks that no source folder includes a header of a folder above it.

Usage: check_layers.py --root <repository> --folders <f1,f2,...>
       check_layers.py --self-test

The folders are given lowest layer first (the top-level QV_SOURCE_FOLDERS).
A file belongs to the longest listed folder that contains it, and an
`#include "x/y.h"` names the longest listed folder that prefixes its path, so
a listed sub-folder (platform/engine/scanfile) is a layer of its own below its
parent. Includes of anything else (system headers, include/, tests) are not
checked. Prints every violation as file:line and exits with 1 when there is one.
"""
import argparse
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = ('.h', '.hpp', '.cpp', '.c', '.inc')


def owner(path, folders):
    """The longest folder of `folders` that contains `path` (both '/'-separated)."""
    best = None
    for folder in folders:
        if path == folder or path.startswith(folder + '/'):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def violations(root, folders):
    rank = {folder: i for i, folder in enumerate(folders)}
    found = []
    for folder in folders:
        base = os.path.join(root, folder)
        for directory, _, names in os.walk(base):
            for name in sorted(names):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                full = os.path.join(directory, name)
                relative = os.path.relpath(full, root).replace(os.sep, '/')
                mine = owner(relative, folders)
                if mine != folder:
                    continue  # a listed sub-folder: checked as its own layer
                with open(full, encoding='utf-8', errors='replace') as text:
                    for number, line in enumerate(text, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        target = owner(match.group(1), folders)
                        if target is not None and rank[target] > rank[mine]:
                            found.append(f'{relative}:{number}: {mine} includes "{match.group(1)}" '
                                         f'of {target}, a layer above it')
    return found


def self_test():
    with tempfile.TemporaryDirectory() as root:
        def put(path, text):
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), 'w') as out:
                out.write(text)
        folders = ['low', 'mid/sub', 'mid', 'high']
        put('low/a.h', '#include <vector>\n#include "low/b.h"\n')
        put('mid/sub/c.h', '#include "low/a.h"\n')
        put('mid/d.cpp', '#include "mid/sub/c.h"\n#include "low/a.h"\n#include "include/X.h"\n')
        put('high/e.cpp', '#include "mid/d.h"\n')
        assert violations(root, folders) == [], violations(root, folders)
        put('low/f.cpp', '  # include "high/e.h"\n')
        put('mid/sub/g.h', '#include "mid/d.h"\n')
        found = violations(root, folders)
        assert len(found) == 2 and found[0].startswith('low/f.cpp:1') and found[1].startswith('mid/sub/g.h:1'), found
    print('self-test passed')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--root')
    parser.add_argument('--folders')
    parser.add_argument('--self-test', action='store_true')
    args = parser.parse_args()
    if args.self_test:
        self_test()
        return 0
    folders = [f for f in re.split(r'[;,]', args.folders) if f]
    found = violations(args.root, folders)
    for line in found:
        print(line)
    if found:
        print(f'{len(found)} upward include(s); folders lowest first: {" ".join(folders)}')
        return 1
    print(f'layering holds over {len(folders)} folders')
    return 0


if __name__ == '__main__':
    sys.exit(main())
