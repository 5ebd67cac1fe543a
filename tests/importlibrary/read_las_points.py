"""Reads the points of an uncompressed LAS file with struct and numpy alone
and prints, one line per point: x y z (X * scale + offset, as Python's
repr of the double), intensity, class, GPS time (repr; 0 without one) and
r g b (0 without colour). The first line is the point count."""
import struct
import sys

import numpy as np

data = open(sys.argv[1], "rb").read()
assert data[:4] == b"LASF"
minor = data[25]
offset_to_points, = struct.unpack_from("<I", data, 96)
fmt = data[104]
record_length, count = struct.unpack_from("<HI", data, 105)
if minor >= 4 and count == 0:
    count, = struct.unpack_from("<Q", data, 247)
scale = struct.unpack_from("<3d", data, 131)
offset = struct.unpack_from("<3d", data, 155)
count = min(count, (len(data) - offset_to_points) // record_length)

records = np.frombuffer(data, dtype=np.uint8, count=count * record_length, offset=offset_to_points)
records = records.reshape(count, record_length)
xyz = records[:, 0:12].copy().view("<i4").astype(np.float64)
intensity = records[:, 12:14].copy().view("<u2")[:, 0]
time_at = {1: 20, 3: 20, 6: 22, 7: 22}.get(fmt)
rgb_at = {2: 20, 3: 28, 7: 30}.get(fmt)
if fmt >= 6:
    classes = records[:, 16]
else:
    classes = records[:, 15] & 0x1F
print(count)
for i in range(count):
    x, y, z = (xyz[i, k] * scale[k] + offset[k] for k in range(3))
    t = struct.unpack_from("<d", records[i].tobytes(), time_at)[0] if time_at is not None else 0.0
    r, g, b = struct.unpack_from("<3H", records[i].tobytes(), rgb_at) if rgb_at is not None else (0, 0, 0)
    print(repr(float(x)), repr(float(y)), repr(float(z)), int(intensity[i]), int(classes[i]), repr(float(t)), r, g, b)
