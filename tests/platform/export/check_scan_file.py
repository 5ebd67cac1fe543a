#!/usr/bin/python3
"""Independent reader of .qvs scan files, written from FORMAT.md.

Usage: check_scan_file.py SCAN EXPECTED.json [POINTS.bin [READ.bin]]

Reads every header field and every point of SCAN with numpy, checks the
body rules (table, columns, cumulative counts, level rule per container,
Morton order of the containers) and compares the header with EXPECTED.json.
With POINTS.bin (the points given to the writer, records of the dtype below)
it checks that the stored points are the same multiset: positions within half
a quantum, attributes exact. With READ.bin (what another reader decoded, in
file order, same records) it checks that both readers agree bit for bit. Prints the problems found; exit status 1 if any.
"""
import json
import struct
import sys
import uuid

import numpy as np

HEADER = 98605
ENTRY = 168
INPUT_DTYPE = np.dtype([("x", "<f8"), ("y", "<f8"), ("z", "<f8"), ("rgba", "u1", (4,)), ("intensity", "<f4"),
                        ("normal", "<u2"), ("segment", "<u2"), ("classification", "u1"), ("timestamp", "<f8")])

problems = []


def check(cond, message):
    if not cond:
        problems.append(message)
    return cond


def utf16z(raw):
    units = np.frombuffer(raw, "<u2")
    end = np.flatnonzero(units == 0)
    units = units[: end[0]] if len(end) else units
    return units.tobytes().decode("utf-16-le", errors="replace")


def parse_header(b):
    h = {}
    h["magic"] = b[0:5]
    h["version"], h["subversion"] = struct.unpack_from("<II", b, 8)
    h["translation"] = struct.unpack_from("<3d", b, 16)
    h["rotation"] = struct.unpack_from("<3d", b, 40)
    h["point_count"], = struct.unpack_from("<Q", b, 64)
    h["bits"], = struct.unpack_from("<I", b, 72)
    h["lidar"], h["structured"], h["segment_info"] = b[76], b[77], b[78]
    h["intensity_min"], h["intensity_max"] = struct.unpack_from("<2f", b, 80)
    h["range_width"], h["range_height"] = struct.unpack_from("<2i", b, 88)
    h["angles"] = struct.unpack_from("<4d", b, 96)
    h["provider"], h["containers"] = struct.unpack_from("<II", b, 128)
    h["table_offset"], h["preview_offset"], h["preview_size"] = struct.unpack_from("<3Q", b, 136)
    h["box"] = struct.unpack_from("<6d", b, 160)
    h["uuid"] = uuid.UUID(bytes=bytes(b[208:224]))
    h["has_colour"], h["has_intensity"] = b[224], b[226]
    h["segment_count"], = struct.unpack_from("<H", b, 228)
    bitmap = np.unpackbits(np.frombuffer(b[232:264], "u1"), bitorder="little")
    h["classes"] = sorted(int(c) for c in np.flatnonzero(bitmap))
    h["identifier"] = utf16z(b[264:520])
    h["node_name"] = utf16z(b[520:1032])
    cs = bytes(b[1032:5128])
    h["inline_cs"] = cs[: cs.index(b"\0")].decode("utf-8") if b"\0" in cs else None
    h["quantum"], = struct.unpack_from("<d", b, 5128)
    h["long_cs_offset"], h["long_cs_size"] = struct.unpack_from("<2Q", b, 5136)
    return h


def morton(step, k_root):
    key = 0
    for bit in range(k_root - 1, -1, -1):
        for axis in range(3):
            key = (key << 1) | ((step[2 - axis] >> bit) & 1)
    return key


def level_rule(steps, k, cumulative, levels, where):
    """Levels 0..L (L below the last) hold one point per occupied cell of the 2^(L+2) grid, each nearest its centre."""
    n = len(steps)
    s64 = steps.astype(np.int64)
    level_of = np.zeros(n, np.int64)
    start = 0
    for lv in range(levels):
        level_of[start:cumulative[lv]] = lv
        start = cumulative[lv]
    for L in range(levels - 1):
        shift = k - L - 2
        if not check(shift >= 0, f"{where}: grid level {L} finer than the grid steps (k={k})"):
            return
        cells = s64 >> shift
        cid = cells[:, 0] | (cells[:, 1] << 21) | (cells[:, 2] << 42)
        upto = level_of <= L
        rep_cells = cid[upto]
        check(len(np.unique(rep_cells)) == len(rep_cells), f"{where}: levels 0..{L} hold two points of one cell")
        check(np.isin(cid, rep_cells).all(), f"{where}: levels 0..{L} miss an occupied cell")
        dx = 2 * s64 - ((2 * cells + 1) << shift)
        dist = (dx * dx).sum(axis=1)
        # Each new point of level L must be nearest its cell centre among the points not in earlier levels.
        later = level_of > L
        order = np.argsort(rep_cells, kind="stable")
        sorted_cells = rep_cells[order]
        rep_dist = dist[upto][order]
        rep_level = level_of[upto][order]
        idx = np.searchsorted(sorted_cells, cid[later])
        ok_idx = idx < len(sorted_cells)
        idx = np.where(ok_idx, idx, 0)
        matched = ok_idx & (sorted_cells[idx] == cid[later])
        contested = matched & (rep_level[idx] == L)
        check(not (dist[later][contested] < rep_dist[idx][contested]).any(),
              f"{where}: a level-{L} point is not the nearest to its cell centre")


def main():
    path, expected_path = sys.argv[1], sys.argv[2]
    expected = json.load(open(expected_path))
    data = np.fromfile(path, dtype="u1")
    size = len(data)
    check(size > HEADER, "file not larger than the header")
    b = data[:HEADER].tobytes()
    h = parse_header(b)

    check(h["magic"] == b"KVOCT", "magic")
    check((h["version"], h["subversion"]) == (3, 2), "version")
    check(h["translation"] == tuple(expected.get("translation", (0.0, 0.0, 0.0))), "translation")
    check(h["rotation"] == tuple(expected.get("rotation", (0.0, 0.0, 0.0))), "rotation")
    q = h["quantum"]
    check(q == expected.get("quantum", 0.0001), f"quantum {q}")
    bits = h["bits"]
    names = {"rgb": 1, "normals": 2, "intensity": 4, "timestamps": 8, "segments": 16, "classification": 32}
    want = sum(names[a] for a in expected["attributes"])
    check(bits & 63 == want, f"attribute bits {bits} for {expected['attributes']}")
    check(bits & ~255 == 0, "unknown attribute bits")
    check(h["has_colour"] == (1 if bits & 1 else 0) and h["has_intensity"] == (1 if bits & 4 else 0), "flags 224/226")
    check(h["lidar"] == expected.get("lidar", 0) and h["structured"] == expected.get("structured", 0), "lidar/structured")
    check(h["segment_info"] == (1 if bits & 16 else 0), "segment info")
    check(h["segment_count"] == expected.get("segment_count", 0), "segment count")
    check([h["range_width"], h["range_height"]] == expected.get("range_image", [0, 0]), "range-image size")
    check(h["angles"] == tuple(expected.get("angles", (0.0,) * 4)), "angular extent")
    check(h["provider"] == expected.get("provider", 0), "provider")
    check(h["preview_offset"] == 0 and h["preview_size"] == 0, "no preview")
    check(h["point_count"] == expected["point_count"], f"point count {h['point_count']}")
    check(h["identifier"] == "{" + str(h["uuid"]).upper() + "}", f"identifier {h['identifier']!r} vs uuid")
    if "uuid" in expected:
        check(str(h["uuid"]) == expected["uuid"].strip("{}").lower(), "scan uuid")
    check(h["node_name"] == expected["node_name"], f"node name {h['node_name']!r}")
    if h["long_cs_offset"]:
        check(h["inline_cs"] == "", "inline coordinate system beside a long record")
        off, n = h["long_cs_offset"], h["long_cs_size"]
        check(HEADER <= off and off + n <= size, "long coordinate-system record outside the file")
        cs = data[off:off + n].tobytes().decode("utf-8")
    else:
        cs = h["inline_cs"]
    check(cs == expected.get("coordinate_system", ""), "coordinate system")
    if "alpha" in expected:
        check(bool(bits & 64) == expected["alpha"], "colour alpha bit")
    if "intensity_float" in expected:
        check(bool(bits & 128) == expected["intensity_float"], "intensity encoding bit")

    colour_size = (4 if bits & 64 else 3) if bits & 1 else 0
    intensity_size = (4 if bits & 128 else 2) if bits & 4 else 0
    sizes = [12, colour_size, intensity_size, 2 if bits & 2 else 0, 2 if bits & 16 else 0, 1 if bits & 32 else 0,
             8 if bits & 8 else 0]

    count = h["containers"]
    table_offset = h["table_offset"]
    if count == 0:
        check(h["point_count"] == 0, "points without containers")
    else:
        check(HEADER <= table_offset and table_offset + count * ENTRY <= size, "table outside the file")
    table = data[table_offset:table_offset + count * ENTRY].reshape(count, ENTRY) if count else np.zeros((0, ENTRY), "u1")

    imin, imax = np.float32(h["intensity_min"]), np.float32(h["intensity_max"])
    pos_all, cols_all = [], {c: [] for c in range(1, 7)}
    previous_key = -1
    total = 0
    given = np.fromfile(sys.argv[3], INPUT_DTYPE) if len(sys.argv) > 3 else None
    root = None
    if given is not None and len(given):
        root = np.array([given["x"].min(), given["y"].min(), given["z"].min()])
    for i in range(count):
        e = table[i].tobytes()
        cube = np.array(struct.unpack_from("<3d", e, 0))
        edge, = struct.unpack_from("<d", e, 24)
        n, = struct.unpack_from("<I", e, 32)
        k, m = e[36], e[37]
        cum = struct.unpack_from("<16I", e, 40)
        offsets = struct.unpack_from("<7Q", e, 104)
        where = f"container {i}"
        check(1 <= n <= 65536 and k <= 32 and 1 <= m <= 16, f"{where}: count/k/levels {n}/{k}/{m}")
        check(edge == q * 2.0 ** k, f"{where}: edge")
        check(all(a <= b for a, b in zip(cum, cum[1:])) and cum[m - 1] == n and all(c == n for c in cum[m:]),
              f"{where}: cumulative counts {cum[:m]}")
        total += n
        cols = {}
        for c, (off, es) in enumerate(zip(offsets, sizes)):
            if es == 0:
                check(off == 0, f"{where}: absent column {c} has an offset")
                continue
            if not check(off % 8 == 0 and HEADER <= off and off + n * es <= table_offset, f"{where}: column {c} range"):
                return report()
            cols[c] = data[off:off + n * es]
        steps = cols[0].view("<u4").reshape(n, 3)
        check((steps < (1 << k)).all(), f"{where}: steps outside the cube")
        level_rule(steps, k, cum, m, where)
        pos = cube[None, :] + steps.astype(np.float64) * q
        pos_all.append(pos)
        for c in range(1, 7):
            if c in cols:
                cols_all[c].append(cols[c])
        # Morton order: the cube minima in root steps, interleaved, never decrease.
        if root is not None:
            min_step = [int(v) for v in np.round((cube - root) / q)]
            check(all(v % (1 << k) == 0 for v in min_step), f"{where}: cube not aligned to its edge")
            key = morton(min_step, 64)
            check(key >= previous_key, f"{where}: containers out of Morton order")
            previous_key = key
    check(total == h["point_count"], "container counts do not add up")

    pos = np.concatenate(pos_all) if pos_all else np.zeros((0, 3))
    if len(pos):
        check(tuple(pos.min(axis=0)) + tuple(pos.max(axis=0)) == h["box"], "box is not that of the stored points")

    got = {"pos": pos}
    if bits & 1:
        raw = np.concatenate(cols_all[1]).reshape(-1, colour_size)
        rgba = np.full((len(raw), 4), 255, "u1")
        rgba[:, :colour_size] = raw
        got["rgba"] = rgba
    if bits & 4:
        raw = np.concatenate(cols_all[2])
        if bits & 128:
            got["intensity"] = raw.view("<f4")
        else:
            i16 = raw.view("<u2").astype(np.float64)
            got["intensity"] = (np.float64(imin) + (i16 * (np.float64(imax) - np.float64(imin))) / 65535.0).astype("<f4")
    if bits & 2:
        got["normal"] = np.concatenate(cols_all[3]).view("<u2")
    if bits & 16:
        got["segment"] = np.concatenate(cols_all[4]).view("<u2")
    if bits & 32:
        got["classification"] = np.concatenate(cols_all[5])
        check(h["classes"] == sorted(set(int(c) for c in got["classification"])), "class bitmap")
    if bits & 8:
        got["timestamp"] = np.concatenate(cols_all[6]).view("<f8")

    if len(sys.argv) > 4:
        compare_readers(np.fromfile(sys.argv[4], INPUT_DTYPE), got)
    if given is not None:
        compare_points(given, got, h, q)
        if bits & 4 and len(given):
            check((imin, imax) == (given["intensity"].min(), given["intensity"].max()), "intensity range")
    print(json.dumps({"containers": count, "points": int(total),
                      "levels_max": int(max((t[37] for t in table), default=0))}))
    return report()


def compare_points(given, got, h, q):
    pos = got["pos"]
    if not check(len(given) == len(pos), f"{len(pos)} points stored, {len(given)} given"):
        return
    xyz = np.stack([given["x"], given["y"], given["z"]], axis=1)
    root = xyz.min(axis=0)
    # Root grid steps of the given and the stored points, per the format's rounding.
    s_given = np.floor((xyz - root) / q + 0.5).astype(np.int64)
    s_got = np.floor((pos - root) / q + 0.5).astype(np.int64)
    keys_given = [s_given[:, 2], s_given[:, 1], s_given[:, 0]]
    keys_got = [s_got[:, 2], s_got[:, 1], s_got[:, 0]]
    attrs = [("rgba", lambda a: a["rgba"].view("<u4").ravel()), ("intensity", lambda a: a["intensity"].view("<u4")),
             ("normal", lambda a: a["normal"]), ("segment", lambda a: a["segment"]),
             ("classification", lambda a: a["classification"]), ("timestamp", lambda a: a["timestamp"].view("<u8"))]
    for name, f in attrs:
        if name in got:
            keys_given.insert(0, f(given))
            keys_got.insert(0, f(got))
    og = np.lexsort(keys_given)
    ot = np.lexsort(keys_got)
    check((s_given[og] == s_got[ot]).all(), "stored positions are not on the grid steps of the given ones")
    err = np.abs(xyz[og] - pos[ot]).max()
    check(err <= 0.5 * q * (1 + 1e-9) + 1e-12 * np.abs(xyz).max(), f"position error {err} above half a quantum")
    for name, f in attrs:
        if name in got:
            check((f(given)[og] == f(got)[ot]).all(), f"attribute {name} differs")


def compare_readers(other, got):
    pos = got["pos"]
    if not check(len(other) == len(pos), "the other reader decoded another number of points"):
        return
    xyz = np.stack([other["x"], other["y"], other["z"]], axis=1)
    check((xyz.view("<u8") == pos.view("<u8")).all(), "the readers decode other positions")
    for name in ("rgba", "intensity", "normal", "segment", "classification", "timestamp"):
        if name in got:
            a, b = np.ascontiguousarray(other[name]), np.ascontiguousarray(got[name])
            check((a.view("u1") == b.view("u1")).all(), f"the readers decode another {name}")


def report():
    for p in problems[:20]:
        print("PROBLEM:", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
