#!/usr/bin/env python3
"""Point containment of selections and operation trees, computed with numpy.

usage: selection_containment.py CASE.json POINTS.f64 OUT.u8

POINTS holds N points as little-endian float64 triples; the first half
belongs to the scan named scans[0] of the case, the second half to scans[1].
OUT receives one byte per point: 1 inside, 0 outside.

A case is {"scans": [..], "tree": NODE} where NODE is
  {"empty": true} | {"leaf": SELECTION} | {"op": int, "left": NODE, "right": NODE}
and a SELECTION is a dict with "kind" (prisms, plane, multiplane, spheres,
octree, multi) plus its shape, and the modifiers "inverted", "limitbox" (six
planes or null), "trees" (scan names) and "clips" (null or a clip list).
Planes are [a, b, c, d] of a x + b y + c z + d = 0, any normal length.
"""
import json
import sys

import numpy as np


def unit(plane):
    a, b, c, d = plane
    n = np.sqrt(a * a + b * b + c * c)
    return np.array([a, b, c, d]) / n


def signed(points, plane):
    p = unit(plane)
    return points @ p[:3] + p[3]


def prism_inside(points, prism):
    corners = np.array(prism["corners"], dtype=float)
    if not np.all(np.isfinite(corners)):
        return np.zeros(len(points), dtype=bool)
    centre = corners.mean(axis=0)
    inside = np.ones(len(points), dtype=bool)
    for plane in prism["planes"]:
        side = signed(centre[None, :], plane)[0]
        if side == 0:
            return np.zeros(len(points), dtype=bool)
        s = signed(points, plane)
        inside &= (s * np.sign(side)) >= 0
    return inside


def morton(i, j, k):
    code = np.zeros_like(i)
    for b in range(10):
        code |= ((i >> b) & 1) << (3 * b) | ((j >> b) & 1) << (3 * b + 1) | ((k >> b) & 1) << (3 * b + 2)
    return code


def octree_inside(points, sel):
    depth, size = sel["depth"], sel["size"]
    if depth > 10 or not (np.isfinite(size) and size > 0):
        return np.zeros(len(points), dtype=bool)
    t = (points - np.array(sel["min"])) / size
    ok = np.all((t >= 0) & (t <= 1), axis=1)
    cells = 1 << depth
    idx = np.minimum((np.clip(t, 0, 1) * cells).astype(np.int64), cells - 1)
    codes = morton(idx[:, 0], idx[:, 1], idx[:, 2])
    return ok & np.isin(codes, np.array(sel["codes"], dtype=np.int64))


def clip_node_clips(points, scan_index, scans, node):
    acts = np.isin(np.array(scans)[scan_index], node["scans"])
    inside = np.zeros(len(points), dtype=bool)
    for f in node["filters"]:
        fin = multiplane(points, f["planes"])
        if f.get("box") is not None:
            fin &= multiplane(points, f["box"])
        inside |= fin
    return acts & (inside != node["outside"])


def combine(op, a, b):
    return {1: a & b, 2: a & ~b, 3: a ^ b}.get(op, a | b)


def clips(points, scan_index, scans, clip):
    nodes = clip["nodes"]
    if not nodes:
        return np.zeros(len(points), dtype=bool)
    result = clip_node_clips(points, scan_index, scans, nodes[0])
    for node in nodes[1:]:
        result = combine(clip["op"], result, clip_node_clips(points, scan_index, scans, node))
    return result


def multiplane(points, planes):
    inside = np.ones(len(points), dtype=bool)
    for plane in planes:
        inside &= signed(points, plane) <= 0
    return inside


def shape(points, scan_index, scans, sel):
    kind = sel["kind"]
    if kind == "prisms":
        out = np.zeros(len(points), dtype=bool)
        for prism in sel["prisms"]:
            out |= prism_inside(points, prism)
        return out
    if kind == "plane":
        return np.abs(signed(points, sel["plane"])) <= sel["distance"]
    if kind == "multiplane":
        return multiplane(points, sel["planes"])
    if kind == "spheres":
        out = np.zeros(len(points), dtype=bool)
        for x, y, z, r in sel["spheres"]:
            out |= np.sum((points - np.array([x, y, z])) ** 2, axis=1) <= r * r
        return out
    if kind == "octree":
        return octree_inside(points, sel)
    if kind == "multi":
        out = np.zeros(len(points), dtype=bool)
        for member in sel["members"]:
            out |= selection(points, scan_index, scans, member)
        return out
    raise ValueError(kind)


def selection(points, scan_index, scans, sel):
    inside = shape(points, scan_index, scans, sel)
    if sel.get("inverted"):
        inside = ~inside
    if sel.get("limitbox") is not None:
        inside &= multiplane(points, sel["limitbox"])
    if sel.get("clips") is not None:
        inside &= ~clips(points, scan_index, scans, sel["clips"])
    if sel.get("trees"):
        inside &= np.isin(np.array(scans)[scan_index], sel["trees"])
    return inside


def tree(points, scan_index, scans, node):
    # Iterative post-order, so deep trees need no recursion.
    stack, values = [(node, False)], []
    while stack:
        n, done = stack.pop()
        if "op" in n and not done:
            stack.append((n, True))
            stack.append((n["right"], False))
            stack.append((n["left"], False))
        elif "op" in n:
            right, left = values.pop(), values.pop()
            values.append(combine(n["op"], left, right))
        elif "leaf" in n:
            values.append(selection(points, scan_index, scans, n["leaf"]))
        else:
            values.append(np.zeros(len(points), dtype=bool))
    return values[0]


def main():
    case = json.load(open(sys.argv[1]))
    points = np.fromfile(sys.argv[2], dtype="<f8").reshape(-1, 3)
    half = len(points) // 2
    scan_index = np.where(np.arange(len(points)) < half, 0, 1)
    inside = tree(points, scan_index, case["scans"], case["tree"])
    inside.astype(np.uint8).tofile(sys.argv[3])


if __name__ == "__main__":
    main()
