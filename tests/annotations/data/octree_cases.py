#!/usr/bin/python3
"""Octree selection fixtures, written with Python's own zlib, base64 and struct.

Prints one line per case:
  data <name> <element_number> <data_text> <code> <code> ...
      the "Data" text of an "OctreeInfo" and the codes it must decode to
  point <min_x> <min_y> <min_z> <size> <depth> <x> <y> <z> <code>
      a point and the Morton code of the octree cell holding it (-1: outside)
A cell (i, j, k) at depth D has the code with bit b of i, j, k at bits
3b, 3b + 1 and 3b + 2; the cube's far faces belong to the last cells.
"""
import base64
import math
import random
import struct
import zlib


def data_text(codes, level=6):
    raw = struct.pack("<%dI" % len(codes), *codes)
    return base64.b64encode(zlib.compress(raw, level)).decode("ascii")


def morton(i, j, k, depth):
    code = 0
    for b in range(depth):
        code |= ((i >> b) & 1) << (3 * b)
        code |= ((j >> b) & 1) << (3 * b + 1)
        code |= ((k >> b) & 1) << (3 * b + 2)
    return code


def cell_code(origin, size, depth, p):
    cells = 2 ** depth
    index = []
    for a in range(3):
        t = (p[a] - origin[a]) / size
        if not (0.0 <= t <= 1.0):
            return -1
        index.append(min(int(math.floor(t * cells)), cells - 1))
    return morton(index[0], index[1], index[2], depth)


def main():
    rng = random.Random(20261226)
    cases = [
        ("three", [7, 4096, 123456]),
        ("one", [0]),
        ("extremes", [0, 1, 0x3FFFFFFF, 0xFFFFFFFF]),
        ("thousand", [rng.randrange(0, 2 ** 30) for _ in range(1000)]),
        ("unsorted_duplicates", [5, 3, 5, 1, 3]),
    ]
    for name, codes in cases:
        print("data", name, len(codes), data_text(codes), *codes)
    # Stored uncompressed (zlib level 0) and at the best level.
    print("data", "stored", 3, data_text([9, 8, 7], 0), 9, 8, 7)
    print("data", "best", 3, data_text([1, 2, 3], 9), 1, 2, 3)

    octrees = [((0.0, 0.0, 0.0), 16.0, 10), ((-5.5, 2.25, 100.0), 3.0, 4), ((1.0, 1.0, 1.0), 1.0, 1),
               ((0.0, 0.0, 0.0), 8.0, 0)]
    for origin, size, depth in octrees:
        points = [tuple(origin[a] + rng.uniform(0.0, size) for a in range(3)) for _ in range(40)]
        points.append(tuple(origin))
        points.append(tuple(origin[a] + size for a in range(3)))  # far corner: last cell
        points.append((origin[0] - 0.001, origin[1], origin[2]))  # outside
        points.append((origin[0], origin[1] + size * 1.5, origin[2]))  # outside
        for p in points:
            print("point", repr(origin[0]), repr(origin[1]), repr(origin[2]), repr(size), depth,
                  repr(p[0]), repr(p[1]), repr(p[2]), cell_code(origin, size, depth, p))


if __name__ == "__main__":
    main()
