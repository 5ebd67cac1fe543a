#!/usr/bin/env python3
"""Runs the host programs examples/qvproject-import and qvproject-info on the
import inputs the build makes.

usage: check_import_program.py IMPORT INFO INPUTS EXPECT.json

Imports the folder INPUTS (a LAS file, a .pts text file, an E57 file with a
gridded scan) into a fresh project in a scratch folder, as the README shows
it, and checks the import's output (one line per input with its point count,
plain progress lines since the output is not a terminal), then the listing
of qvproject-info: three scans with their point counts (the E57 scan's from
EXPECT.json, what a correct reader gives), one of them structured, the
project's bounds the union of the scans', and a raster cache of the
structured scan in the project's support folder. Then imports one more file
into the same project (the first scans stay), and checks the exit codes of
bad arguments (2), of an input that does not exist (1) and of Ctrl-C
during the import (a cancel, never the signal's default end). Exits 77
(skipped) when a program was not built, unless CI is set.
"""
import io
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import zlib


def host_env():
    env = dict(os.environ)
    env.pop("LD_LIBRARY_PATH", None)  # the programs find the library through their RPATH
    return env


def run(args):
    return subprocess.run(args, capture_output=True, text=True, env=host_env(), timeout=300)


def las_point_count(path):
    with open(path, "rb") as fh:
        header = fh.read(227)
    return struct.unpack_from("<I", header, 107)[0]


def pts_point_count(path):
    with open(path) as fh:
        return int(fh.readline())


def read_raster_cache(path):
    """The image size and the count of cells with a range of a raster cache
    file, read with zlib and PIL alone: magic, tile side, the tile flags and
    records, the colour image (a JPEG of columns x rows pixels) and each
    tile's range plane."""
    from PIL import Image
    with open(path, "rb") as fh:
        data = fh.read()
    if data[:8] != b"KVTHQVSS":
        raise ValueError("no raster cache magic")
    side = struct.unpack_from("<I", data, 68)[0]
    # The tile count is not in the header: try the grids the image allows.
    for tiles in range(1, (len(data) - 220) // 59 + 1):
        at = 220 + tiles + 58 * tiles
        if at + 4 > len(data):
            break
        length = struct.unpack_from("<I", data, at)[0]
        if data[at + 4:at + 6] != b"\xff\xd8" or at + 4 + length > len(data):
            continue
        image = Image.open(io.BytesIO(data[at + 4:at + 4 + length]))
        columns, rows = image.size
        tile_rows, tile_columns = -(-rows // side), -(-columns // side)
        if tile_rows * tile_columns != tiles:
            continue
        image.load()
        ranged = 0
        offset = at + 4 + length
        for t in range(tiles):
            total, range_size = struct.unpack_from("<HH", data, 220 + tiles + 58 * t)
            plane = zlib.decompress(data[offset:offset + range_size])
            values = struct.unpack(f"<{side * side}I", plane)
            tc, tr = divmod(t, tile_rows)
            for k, v in enumerate(values):
                column, row = tc * side + k // side, tr * side + k % side
                if v and row < rows and column < columns:
                    ranged += 1
            offset += total
        return rows, columns, ranged
    raise ValueError("no tile grid with a colour image fits the file")


def listing(text):
    scans = {}
    for m in re.finditer(r"^scan \d+: (.*)\n((?:  .*\n)*)", text, re.M):
        body = m.group(2)
        points = re.search(r"^  points: (\d+)$", body, re.M)
        structured = re.search(r"^  structured: (yes|no)$", body, re.M)
        box = re.search(r"^  bounding box: \((.*)\) to \((.*)\)$", body, re.M)
        scans[m.group(1)] = {
            "points": int(points.group(1)) if points else None,
            "structured": structured and structured.group(1) == "yes",
            "box": box and ([float(v) for v in box.group(1).split(",")], [float(v) for v in box.group(2).split(",")]),
        }
    return scans


def project_box(text):
    m = re.search(r"^  bounding box: \((.*)\) to \((.*)\)$", text.split("\nscan ", 1)[0], re.M)
    return m and ([float(v) for v in m.group(1).split(",")], [float(v) for v in m.group(2).split(",")])


def main():
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    importer, info, inputs, expect_path = sys.argv[1:]
    for program in (importer, info):
        if not os.access(program, os.X_OK):
            print(f"{program} is not built (scripts/build-and-test.sh builds it against the staged install)")
            return 1 if os.environ.get("CI") else 77
    with open(expect_path) as fh:
        sidecar = json.load(fh)["scans"][0]
    station = sidecar["validPoints"]
    grid = {"rows": sidecar["fields"]["rowIndex"]["maximum"] + 1,
            "columns": sidecar["fields"]["columnIndex"]["maximum"] + 1}
    expected = {
        "Field": las_point_count(os.path.join(inputs, "Field.las")),
        "Quay": pts_point_count(os.path.join(inputs, "Quay.pts")),
        "Station": station,
    }
    failures = []
    scratch = tempfile.mkdtemp(prefix="qvproject-import-")
    try:
        project = os.path.join(scratch, "Survey.qvp")
        result = run([importer, project, inputs])
        print(result.stdout, result.stderr)
        if result.returncode != 0:
            failures.append(f"the import exited {result.returncode}, not 0")
        reported = {m.group(1): int(m.group(2))
                    for m in re.finditer(r"^input (\S+): imported, (\d+) points$", result.stdout, re.M)}
        if reported != expected:
            failures.append(f"the import reports {reported}, not {expected}")
        progress = [int(v) for v in re.findall(r"^progress: (\d+) %$", result.stdout, re.M)]
        if not progress or progress != sorted(set(progress)) or any(p % 10 for p in progress):
            failures.append(f"progress lines {progress}: not rising tenths")
        if "\r" in result.stdout:
            failures.append("a progress bar was drawn on output that is not a terminal")

        listed = run([info, project])
        print(listed.stdout, listed.stderr)
        if listed.returncode != 0:
            failures.append(f"qvproject-info exited {listed.returncode}")
        scans = listing(listed.stdout)
        counts = {name: s["points"] for name, s in scans.items()}
        if counts != expected:
            failures.append(f"the project lists {counts}, not {expected}")
        structured = sorted(name for name, s in scans.items() if s["structured"])
        if structured != ["Station"] or "  structured scans: 1\n" not in listed.stdout:
            failures.append(f"structured scans {structured}, not the E57 scan alone")
        whole = project_box(listed.stdout)
        boxes = [s["box"] for s in scans.values() if s["box"]]
        if not whole or len(boxes) != 3:
            failures.append("the project's or a scan's bounding box is missing")
        else:
            for k in range(3):
                lo, hi = min(b[0][k] for b in boxes), max(b[1][k] for b in boxes)
                if abs(whole[0][k] - lo) > 1e-3 or abs(whole[1][k] - hi) > 1e-3:
                    failures.append(f"axis {k}: project bounds {whole}, not the union of the scans' boxes")

        support = os.path.join(scratch, "Survey Support")
        caches = []
        for folder, _, names in os.walk(support):
            caches += [os.path.join(folder, n) for n in names if n.lower().endswith(".qvc")]
        if not caches:
            failures.append(f"no raster cache (.qvc) in {support}: {sorted(os.listdir(scratch))}")
        for cache in caches:
            try:
                rows, columns, ranged = read_raster_cache(cache)
            except (ValueError, OSError, zlib.error, struct.error) as error:
                failures.append(f"the raster cache {cache} does not read: {error}")
                continue
            print(f"raster cache {os.path.basename(cache)}: {columns} x {rows}, {ranged} cells with a range")
            if (rows, columns) != (grid["rows"], grid["columns"]) or ranged != expected["Station"]:
                failures.append(f"the raster cache holds {columns} x {rows} with {ranged} ranges, not "
                                f"{grid['columns']} x {grid['rows']} with {expected['Station']}")

        # Into the existing project: the first scans stay.
        extra = os.path.join(scratch, "More.las")
        shutil.copyfile(os.path.join(inputs, "Field.las"), extra)
        again = run([importer, project, extra])
        print(again.stdout, again.stderr)
        if again.returncode != 0 or f"input More: imported, {expected['Field']} points" not in again.stdout:
            failures.append(f"the import into the existing project exited {again.returncode}")
        counts = {name: s["points"] for name, s in listing(again.stdout).items()}
        if counts != dict(expected, More=expected["Field"]):
            failures.append(f"after the second import the project lists {counts}")

        # Ctrl-C once the import has started: the program cancels (or has
        # finished by then) and ends with its report, never killed by the
        # signal.
        other = os.path.join(scratch, "Interrupted.qvp")
        with subprocess.Popen([importer, other, inputs], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True, env=host_env()) as child:
            head = child.stdout.readline()
            if head.startswith("progress: "):
                child.send_signal(signal.SIGINT)
            rest, err = child.communicate(timeout=300)
        out = head + rest
        print(out, err)
        outcome = re.search(r"^import: (.*) \(code (\d+)\)$", out, re.M)
        if child.returncode not in (0, 1) or not outcome:
            failures.append(f"after Ctrl-C the program exited {child.returncode}: {out!r} {err!r}")
        elif outcome.group(2) == "102" and child.returncode != 1:
            failures.append("a cancelled import exited 0")
        elif outcome.group(2) not in ("100", "102"):
            failures.append(f"after Ctrl-C the import answered {outcome.group(0)}")
        elif "cannot load" in err or (os.path.exists(other) and run([info, other]).returncode != 0):
            failures.append(f"the project of the interrupted import does not load: {err!r}")

        missing = run([importer, os.path.join(scratch, "Other.qvp"), os.path.join(scratch, "gone.pts")])
        if missing.returncode != 1 or not re.search(r"^input gone: missing \(code 1001\)$", missing.stdout, re.M):
            failures.append(f"a missing input exited {missing.returncode}: {missing.stdout!r}")
        for args in ([], [project], [project, "--fast", extra], ["", extra]):
            bad = run([importer] + args)
            if bad.returncode != 2 or "usage:" not in bad.stderr:
                failures.append(f"arguments {args} exited {bad.returncode}, not 2 with the usage")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
