#!/usr/bin/env python3
"""Runs the host program examples/qvproject-info on the imported sample.

usage: check_imported_sample.py PROGRAM PROJECT

The sample (sample/Imported.qvp) holds the scans the import library made
from a LAS file of 60,000 points and a .pts file of 30,000 points that the
build generated. Checks that the package passes `unzip -t` and that its
document is well-formed for xmllint, then that the host program opens it and
lists both scans by name with their point counts. Exits 77 (skipped) when
PROGRAM was not built, unless CI is set.
"""
import os
import re
import subprocess
import sys
import tempfile
import zipfile


def main():
    program, project = sys.argv[1], sys.argv[2]
    if not os.path.exists(program):
        print(f"{program} not built")
        return 1 if os.environ.get("CI") else 77
    test = subprocess.run(["unzip", "-t", project], capture_output=True, text=True)
    if test.returncode != 0:
        print(test.stdout, test.stderr)
        return 1
    with zipfile.ZipFile(project) as package, tempfile.TemporaryDirectory() as scratch:
        documents = [n for n in package.namelist() if n.endswith(".xml")]
        if len(documents) != 1:
            print("expected one document in the package:", package.namelist())
            return 1
        path = package.extract(documents[0], scratch)
        lint = subprocess.run(["xmllint", "--noout", path], capture_output=True, text=True)
        if lint.returncode != 0:
            print(lint.stderr)
            return 1
    env = dict(os.environ)
    env.pop("LD_LIBRARY_PATH", None)
    run = subprocess.run([program, project], capture_output=True, text=True, env=env, timeout=300)
    if run.returncode != 0:
        print(run.stdout, run.stderr)
        return 1
    scans = re.findall(r"^scan \d+: (.*)\n  identifier: .*\n  points: (\d+)$", run.stdout, re.M)
    expected = [("Terrain LAS", "60000"), ("Terrain text", "30000")]
    if scans != expected or not re.search(r"^  scans: 2$", run.stdout, re.M):
        print("listing:", run.stdout)
        print("scans found:", scans, "expected:", expected)
        return 1
    print("the imported sample lists", scans)
    return 0


if __name__ == "__main__":
    sys.exit(main())
