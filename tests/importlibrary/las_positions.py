#!/usr/bin/python3
"""Independent reader of an uncompressed LAS file's positions.

Usage: las_positions.py INPUT.las OUTPUT.bin
Writes the positions X*scale+offset of every point record the file holds
(at most the header's count) as little-endian float64 triples, with numpy
and struct only. Prints the number of points.
"""
import struct
import sys

import numpy as np

data = open(sys.argv[1], "rb").read()
assert data[:4] == b"LASF"
minor = data[25]
header_size, offset_to_points = struct.unpack_from("<HI", data, 94)
fmt, record_length = struct.unpack_from("<BH", data, 104)
fmt &= 0x3F
legacy_count = struct.unpack_from("<I", data, 107)[0]
count = legacy_count
if minor >= 4 and legacy_count == 0:
    count = struct.unpack_from("<Q", data, 247)[0]
scale = np.array(struct.unpack_from("<3d", data, 131))
offset = np.array(struct.unpack_from("<3d", data, 155))
available = (len(data) - offset_to_points) // record_length
count = min(count, available)
raw = np.frombuffer(data, dtype=np.uint8, count=count * record_length, offset=offset_to_points)
xyz = raw.reshape(count, record_length)[:, :12].copy().view("<i4").reshape(count, 3).astype(np.float64)
positions = xyz * scale + offset
positions.astype("<f8").tofile(sys.argv[2])
print(count)
