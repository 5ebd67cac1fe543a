# Reference results for the endpoint resolvers, computed with numpy alone.
#   resolve IN OUT: each input line is one pair and a snap axis:
#     "kindA px py pz ox oy oz ax ay az r ux uy uz  kindB (same)  nx ny nz"
#     kind 0 a plain point, 1 a cylinder in centre mode, 2 one in outer mode;
#     p the stored position, o / a / r the cylinder's origin, axis and radius,
#     u the unit direction of its rim's start point (the nearest rim point to
#     any point on the cylinder's axis).
#   Each output line holds, for the simple, plane, axis and auto resolves in
#   that order, the resolved a (3), b (3), stored point (3; the simple resolve
#   repeats b) and distance. The simple distance of two rims is their minimum
#   distance by dense sampling with zoomed re-sampling (the geometry tests'
#   curve_pair_reference.py); the other values follow the iterations step by
#   step.
import sys
from pathlib import Path

import numpy as np

# The dense-sampling minimum of two circles is the geometry tests' own.
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "geometry" / "scripts"))
from curve_pair_reference import pair_minimum  # noqa: E402

EQUAL = 1e-10
MAX_TWO_RIM_STEPS = 10000
MAX_RIM_STEPS = 100000


def unit(v):
    n = np.linalg.norm(v)
    return v / n if n > 0 else v


def rim_closest(rim, q):
    c, n, r, u = rim
    d = q - c
    d = d - n * np.dot(n, d)
    if np.linalg.norm(d) <= EQUAL:
        return c + abs(r) * u
    return c + abs(r) * unit(d)


def rotate(v, angle, axis):
    a = unit(axis)
    p = a * np.dot(a, v)
    q = v - p
    return p + q * np.cos(angle) + np.cross(a, q) * np.sin(angle)


def project(point, through, n, plane):
    along = np.dot(point - through, n)
    return point - along * n if plane else through + along * n


def rim_search(p, rim, n, plane):
    o = rim[0]
    q0 = project(p, o, n, plane)
    c0 = rim_closest(rim, q0)
    start, end = o + rotate(c0 - o, np.pi / 4, rim[1]), q0
    for _ in range(MAX_RIM_STEPS):
        d0 = np.linalg.norm(start - end)
        q = project(p, start, n, plane)
        start, end = rim_closest(rim, q), q
        d = np.linalg.norm(start - end)
        if abs(d - d0) <= EQUAL or not d < d0:
            break
    return start


def two_rim_search(rim_a, rim_b, n, plane):
    ob = rim_b[0]
    b0 = rim_closest(rim_b, rim_a[0])
    start, end = ob + rotate(b0 - ob, np.pi / 4, rim_b[1]), b0
    on_a = False
    for step in range(MAX_TWO_RIM_STEPS):
        d0 = np.linalg.norm(start - end)
        s = start
        q = project(s, end, n, plane)
        on_a = step % 2 == 1
        start, end = rim_closest(rim_a if on_a else rim_b, q), s
        if step >= 1 and abs(np.linalg.norm(start - end) - d0) <= EQUAL:
            break
    return (start, end) if on_a else (end, start)


def two_rim_minimum(rim_a, rim_b):
    # Rims as (centre, unit normal, radius, unit start direction), the form of
    # the geometry tests' reference; a negative radius is the same circle.
    (ca, na, ra, ua), (cb, nb, rb, ub) = rim_a, rim_b
    return pair_minimum((ca, na, abs(ra), ua), (cb, nb, abs(rb), ub))


def prelude(a, b):
    # Cylinder endpoints start from their origin.
    pa = a["p"] if a["kind"] == 0 else a["rim"][0]
    pb = b["p"] if b["kind"] == 0 else b["rim"][0]
    return pa.copy(), pb.copy()


def simple(a, b):
    pa, pb = prelude(a, b)
    outer_a, outer_b = a["kind"] == 2, b["kind"] == 2
    if outer_b and not outer_a:
        pb = rim_closest(b["rim"], pa)
    elif outer_a and not outer_b:
        pa = rim_closest(a["rim"], pb)
    elif outer_a and outer_b:
        return pa, pb, pb, two_rim_minimum(a["rim"], b["rim"])
    return pa, pb, pb, np.linalg.norm(pa - pb)


def snapped(a, b, n, plane):
    pa, pb = prelude(a, b)
    outer_a, outer_b = a["kind"] == 2, b["kind"] == 2
    if outer_b and not outer_a:
        pb = rim_search(pa, b["rim"], n, plane)
    elif outer_a and not outer_b:
        pa = rim_search(pb, a["rim"], n, plane)
    elif outer_a and outer_b:
        pa, pb = two_rim_search(a["rim"], b["rim"], n, plane)
    along = np.dot(pb - pa, n)
    p = pb - along * n if plane else pa + along * n
    return pa, pb, p, np.linalg.norm(pa - p)


def auto(a, b, n):
    r1 = snapped(a, b, n, True)
    r2 = snapped(a, b, n, False)
    return r1 if r1[3] ** 2 > r2[3] ** 2 else r2


def endpoint(row):
    return {"kind": int(row[0]), "p": row[1:4], "rim": (row[4:7], unit(row[7:10]), row[10], row[11:14])}


def main():
    if sys.argv[1] != "resolve":
        sys.exit("unknown mode")
    rows = np.loadtxt(sys.argv[2], ndmin=2)
    out = []
    for row in rows:
        a, b, n = endpoint(row[0:14]), endpoint(row[14:28]), row[28:31]
        line = []
        for result in (simple(a, b), snapped(a, b, n, True), snapped(a, b, n, False), auto(a, b, n)):
            line.extend(result[0])
            line.extend(result[1])
            line.extend(result[2])
            line.append(result[3])
        out.append(line)
    np.savetxt(sys.argv[3], np.array(out), fmt="%.17e")


main()
