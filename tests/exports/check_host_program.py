#!/usr/bin/env python3
"""Runs the host program examples/qvproject-info on the sample project.

usage: check_host_program.py PROGRAM PROJECT COPY

Runs `PROGRAM PROJECT --points 0 5 --save-copy COPY` (the README's command)
and checks its listing: three scans, one of them structured, the five points
printed and the whole scan iterated, the clip saved into the copy, and the
reopened copy listing the same scans with a lower visible estimate than
before the clip. Then checks the exit codes of bad arguments (2) and of a
project that does not load (1). Exits 77 (skipped) when PROGRAM was not
built, unless CI is set.
"""
import os
import re
import subprocess
import sys
import tempfile
import zipfile
import xml.etree.ElementTree as ET


def run(args):
    env = dict(os.environ)
    env.pop("LD_LIBRARY_PATH", None)  # the program finds the library through its RPATH
    return subprocess.run(args, capture_output=True, text=True, env=env, timeout=300)


def listing_facts(text):
    facts = {
        "scans": [int(v) for v in re.findall(r"^  scans: (\d+)$", text, re.M)],
        "structured scans": [int(v) for v in re.findall(r"^  structured scans: (\d+)$", text, re.M)],
        "structured flags": re.findall(r"^  structured: (yes|no)$", text, re.M),
        "scan names": re.findall(r"^scan \d+: (.*)$", text, re.M),
    }
    return facts


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    program, project, copy = sys.argv[1:]
    if not os.access(program, os.X_OK):
        print(f"{program} is not built (scripts/build-and-test.sh builds it against the staged install)")
        return 1 if os.environ.get("CI") else 77
    failures = []

    result = run([program, project, "--points", "0", "5", "--save-copy", copy])
    out = result.stdout
    print(out)
    if result.returncode != 0:
        print(result.stderr)
        failures.append(f"exit code {result.returncode}, not 0")
    first, _, reopened = out.partition("reopened copy:\n")
    facts, again = listing_facts(first), listing_facts(reopened)
    if facts["scans"] != [3] or facts["structured scans"] != [1]:
        failures.append(f"the listing shows {facts['scans']} scans, {facts['structured scans']} structured")
    if sorted(facts["structured flags"]) != ["no", "no", "yes"]:
        failures.append(f"scan structured flags {facts['structured flags']}, not one structured of three")
    if not re.search(r"^  identifier: \S+", first, re.M) or "load code: 100\n" not in first:
        failures.append("the project's identifier or load code is missing")
    if "missing scans: 0" not in first:
        failures.append("the sample lists missing scans")
    points = re.findall(r"^  \d+: \((-?[\d.]+), (-?[\d.]+), (-?[\d.]+)\)$", first, re.M)
    iterated = re.search(r"^  iterated: (\d+) of (\d+)$", first, re.M)
    if len(points) != 5:
        failures.append(f"{len(points)} points printed, not 5")
    if not iterated or iterated.group(1) != iterated.group(2) or int(iterated.group(1)) < 5:
        failures.append(f"the iterator did not visit every point of scan 0: {iterated and iterated.group(0)}")
    if not re.search(r"^clip: [0-9a-f-]{36} ", out, re.M) or "save: code 100" not in out:
        failures.append("no clip was added and saved")
    if again["scans"] != [3] or again["scan names"] != facts["scan names"] or again["structured scans"] != [1]:
        failures.append(f"the reopened copy lists {again['scan names']}, not {facts['scan names']}")
    before = re.search(r"^visible points estimate before the clip: (\d+)$", out, re.M)
    after = re.search(r"^visible points estimate after the clip: (\d+)$", out, re.M)
    if not before or not after or not 0 < int(after.group(1)) < int(before.group(1)):
        failures.append(f"the visible estimate did not drop: {before and before.group(1)} -> "
                        f"{after and after.group(1)}")

    # The sample and the saved copy are sound packages; the copy's document
    # holds the one clip added.
    for package in (project, copy):
        try:
            with zipfile.ZipFile(package) as archive:
                bad = archive.testzip()
                documents = [n for n in archive.namelist() if n.endswith(".xml")]
                if bad is not None or len(documents) != 1:
                    failures.append(f"{package}: damaged entry {bad} or {len(documents)} documents")
                    continue
                root = ET.fromstring(archive.read(documents[0]))
        except (OSError, zipfile.BadZipFile, ET.ParseError) as error:
            failures.append(f"{package} is not a readable package: {error}")
            continue
        clips = root.findall(".//ClipManager//AllSpatialFilters/ClipNode")
        if len(clips) != (1 if package == copy else 0):
            failures.append(f"{package} holds {len(clips)} clips")

    with tempfile.TemporaryDirectory() as scratch:
        missing = os.path.join(scratch, "Missing.qvp")
        for args, code in (([], 2), ([project, "--points", "0"], 2), ([project, "--points", "x", "5"], 2),
                           ([project, "--save-copy"], 2), ([project, "--bogus"], 2), ([project, project], 2),
                           ([project, "--points", "3", "1"], 2), ([missing], 1)):
            result = run([program] + args)
            if result.returncode != code:
                failures.append(f"{' '.join(args) or '(no arguments)'} exits {result.returncode}, not {code}")
        result = run([program, missing])
        if "code 101" not in result.stderr:
            failures.append(f"a missing project does not report its code: {result.stderr.strip()}")

    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
