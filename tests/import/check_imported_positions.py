#!/usr/bin/python3
"""Compares the positions of imported scans with the positions readers of this
file's own read from the input files: LAS by its public header and records
(struct and numpy), text point files by numpy, E57 by the packet walker and
decoder of the E57 writer checks (struct, numpy and ElementTree). A LAZ file
is read through the public header alone (its records are compressed): its
point count, that every position lies on its scale and offset grid and within
its header's bounds; the caller hands its LAS twin instead where there is one.

usage: check_imported_positions.py QUANTUM DUMP SOURCE [DUMP SOURCE ...]

DUMP holds the scan's positions as the host reads them, little-endian
float64 x y z per point. A scan matches when its points pair off one to one
with the source's, each within half the position quantum on every axis; the
order of the points plays no part. A position that lies halfway between two
grid steps may round either way, so half the quantum is widened by the
rounding of doubles of the coordinates' size (a few units in the last place).
Prints one line per scan and exits 1 when any scan differs.
"""

import os
import struct
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.normpath(os.path.join(HERE, "..", "platform", "e57")))
import e57_writer_check as e57  # noqa: E402

import xml.etree.ElementTree as ET  # noqa: E402


# --- readers -----------------------------------------------------------------
def las_header(data: bytes) -> dict:
    if data[:4] != b"LASF":
        raise ValueError("no LASF signature")
    minor = data[25]
    offset_to_points, = struct.unpack_from("<I", data, 96)
    fmt = data[104] & 0x3F
    record_length, count = struct.unpack_from("<HI", data, 105)
    if minor >= 4:
        count, = struct.unpack_from("<Q", data, 247)
    scale = np.array(struct.unpack_from("<3d", data, 131))
    offset = np.array(struct.unpack_from("<3d", data, 155))
    mx, mn = np.array(struct.unpack_from("<6d", data, 179)).reshape(3, 2).T
    return dict(points=offset_to_points, format=fmt, record_length=record_length, count=count, scale=scale,
                offset=offset, minimum=mn, maximum=mx)


def las_positions(path: str) -> np.ndarray:
    data = open(path, "rb").read()
    h = las_header(data)
    n, length = h["count"], h["record_length"]
    records = np.frombuffer(data, np.uint8, count=n * length, offset=h["points"]).reshape(n, length)
    steps = records[:, 0:12].copy().view("<i4").astype(np.float64)
    return steps * h["scale"] + h["offset"]


def text_positions(path: str) -> np.ndarray:
    with open(path) as f:
        first = f.readline().split()
    # A ".pts" file begins with its point count alone on a line.
    skip = 1 if len(first) == 1 else 0
    return np.loadtxt(path, usecols=(0, 1, 2), skiprows=skip, ndmin=2, dtype=np.float64)


def e57_positions(path: str) -> np.ndarray:
    data = open(path, "rb").read()
    root = ET.fromstring(e57.xml_of(data)[0])
    scans = []
    for child in root.find(e57.NS + "data3D").findall(e57.NS + "vectorChild"):
        if child.find(e57.NS + "pose") is not None:
            raise ValueError("a scan with a pose: not handled by this reader")
        pts = child.find(e57.NS + "points")
        n = int(pts.get("recordCount"))
        proto = [(e.tag[len(e57.NS):], e) for e in pts.find(e57.NS + "prototype")]
        problems, streams = e57.walk_section(e57.logical(data), int(pts.get("fileOffset")), proto, n)
        if problems:
            raise ValueError(f"points section: {problems}")
        fields = {}
        for j, (name, elem) in enumerate(proto):
            v = np.asarray(e57.decode(streams[j], elem, n), dtype=np.float64)
            if elem.get("type") == "ScaledInteger":
                v = v * float(elem.get("scale")) + float(elem.get("offset", 0))
            fields[name] = v
        xyz = np.stack([fields["cartesianX"], fields["cartesianY"], fields["cartesianZ"]], axis=1)
        if "cartesianInvalidState" in fields:
            xyz = xyz[fields["cartesianInvalidState"] == 0]
        scans.append(xyz)
    return np.concatenate(scans)


# --- comparison ----------------------------------------------------------------
def nearest_within(ours: np.ndarray, theirs: np.ndarray, tolerance: float):
    """For each point of `theirs`, the index of the point of `ours` nearest to
    it by the largest axis difference, or -1 when none lies within
    `tolerance`. Points are hashed on a grid of cells wider than twice the
    tolerance, so a match lies in one of the cells that the point's box of
    half-width `tolerance` touches: at most two per axis."""
    cell = 2.5 * tolerance
    origin = np.minimum(ours.min(axis=0), theirs.min(axis=0)) - cell
    ours_cells = np.floor((ours - origin) / cell).astype(np.int64)
    low = np.floor((theirs - tolerance - origin) / cell).astype(np.int64)
    high = np.floor((theirs + tolerance - origin) / cell).astype(np.int64)
    span = np.maximum(ours_cells.max(axis=0), high.max(axis=0)) + 1

    def key(c):
        return (c[:, 0] * span[1] + c[:, 1]) * span[2] + c[:, 2]

    order = np.argsort(key(ours_cells), kind="stable")
    sorted_keys = key(ours_cells)[order]
    best = np.full(len(theirs), -1, dtype=np.int64)
    best_distance = np.full(len(theirs), np.inf)
    for corner in range(8):
        pick = np.array([(corner >> axis) & 1 for axis in range(3)], dtype=bool)
        k = key(np.where(pick, high, low))
        first = np.searchsorted(sorted_keys, k, "left")
        end = np.searchsorted(sorted_keys, k, "right")
        for step in range(int((end - first).max(initial=0))):
            at = first + step
            candidate = order[np.minimum(at, len(order) - 1)]
            d = np.abs(ours[candidate] - theirs).max(axis=1)
            better = (at < end) & (d < best_distance)
            best[better] = candidate[better]
            best_distance[better] = d[better]
    best[best_distance > tolerance] = -1
    return best, best_distance


def widened(half_quantum: float, points: np.ndarray) -> float:
    return half_quantum + 8 * float(np.spacing(np.abs(points).max(initial=1.0)))


def pair_off(ours: np.ndarray, theirs: np.ndarray, half_quantum: float):
    """'' when the points pair off one to one within half the quantum, else
    what differs; and the largest difference of a pair."""
    if len(ours) != len(theirs):
        return f"{len(ours)} points, the source has {len(theirs)}", None
    if len(ours) == 0:
        return "", 0.0
    tolerance = widened(half_quantum, theirs)
    best, distance = nearest_within(ours, theirs, tolerance)
    missing = np.flatnonzero(best < 0)
    if missing.size:
        i = missing[0]
        return (f"{missing.size} source points have no imported point within {tolerance:g}, the first "
                f"{theirs[i].tolist()} (nearest off by {distance[i]:g})"), None
    # Every source point has an imported one within the tolerance; the
    # pairing is one to one when each distinct imported position is taken as
    # often as it occurs.
    unique, inverse, counts = np.unique(ours, axis=0, return_inverse=True, return_counts=True)
    taken = np.bincount(inverse.ravel()[best], minlength=len(unique))
    if not np.array_equal(taken, counts):
        i = np.flatnonzero(taken != counts)[0]
        return (f"the imported position {unique[i].tolist()} occurs {counts[i]} times and is the nearest "
                f"of {taken[i]} source points"), None
    return "", float(distance.max())


def laz_header_check(ours: np.ndarray, path: str, half_quantum: float) -> str:
    h = las_header(open(path, "rb").read()[:375])
    if len(ours) != h["count"]:
        return f"{len(ours)} points, the header says {h['count']}"
    tolerance = widened(half_quantum, ours)
    if np.any(h["scale"] <= 2 * tolerance):
        return "the scale is finer than the quantum: the grid says nothing"
    steps = (ours - h["offset"]) / h["scale"]
    off_grid = np.abs(steps - np.round(steps)) * h["scale"]
    if off_grid.max() > tolerance:
        return f"a position lies {off_grid.max():g} off the file's grid"
    low, high = ours.min(axis=0), ours.max(axis=0)
    if np.abs(low - h["minimum"]).max() > tolerance or np.abs(high - h["maximum"]).max() > tolerance:
        return f"bounds {low.tolist()} to {high.tolist()}, the header has {h['minimum'].tolist()} to " \
               f"{h['maximum'].tolist()}"
    return ""


def main() -> int:
    if len(sys.argv) < 4 or len(sys.argv) % 2 != 0:
        print(__doc__)
        return 2
    half_quantum = float(sys.argv[1]) / 2
    failed = 0
    for dump, source in zip(sys.argv[2::2], sys.argv[3::2]):
        ours = np.fromfile(dump, dtype="<f8").reshape(-1, 3)
        ext = os.path.splitext(source)[1].lower()
        try:
            if ext == ".laz":
                problem = laz_header_check(ours, source, half_quantum)
                how = "LAZ header and grid"
            else:
                reader = {".las": las_positions, ".e57": e57_positions}.get(ext, text_positions)
                problem, largest = pair_off(ours, reader(source), half_quantum)
                how = f"points paired off, largest difference {largest:g}" if not problem else ""
        except (OSError, ValueError) as error:
            problem, how = f"not read: {error}", ""
        name = os.path.basename(dump)
        if problem:
            failed += 1
            print(f"FAIL {name} against {os.path.basename(source)}: {problem}")
        else:
            print(f"ok   {name} against {os.path.basename(source)} ({len(ours)} points, {how})")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
