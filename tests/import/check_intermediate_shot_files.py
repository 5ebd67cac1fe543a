#!/usr/bin/python3
"""Independent reader of the side files written next to a structured shot's
raster cache.

Usage:
  check_intermediate_shot_files.py record RECORD CACHE PLANES_DIR ROWS COLUMNS TX TY TZ RX RY RZ
      The shot record against the raster it was made from: PLANES_DIR holds
      the cache's whole-image planes (ranges.u32, azimuth.u8, elevation.u8,
      intensity.u16, row-major, little-endian); the model, the range quantum
      and the angle step of the offsets are read from the cache's header.
      TX..RZ are the shot's translation and Euler angles.
  check_intermediate_shot_files.py png THUMBNAIL RAW
      The thumbnail is a 512 x 512 8-bit RGBA PNG (chunk CRCs, IHDR, the
      inflated image data) whose pixels, decoded by PIL, are the 1,048,576
      bytes of RAW.

Every check that fails is printed; the exit status is the number of failures.
"""
import io
import os
import struct
import sys
import zlib

import numpy as np
from PIL import Image

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def axis_angles(start, end, step, count):
    """The nominal angle of every pixel of an axis: the smaller end of its interval."""
    index = np.arange(count, dtype=np.float64)
    return start + (index + 1.0) * step if step <= 0 else start + index * step


def check_record(args):
    record_path, cache_path, planes_dir = args[0], args[1], args[2]
    rows, columns = int(args[3]), int(args[4])
    translation = [float(v) for v in args[5:8]]
    euler = [float(v) for v in args[8:11]]

    data = open(record_path, "rb").read()
    if not check(len(data) == 155, "record is %d bytes, not 155" % len(data)):
        return
    fields = struct.unpack("<Bff6dQII4d3d3dBB", data)
    lead, low, high = fields[0], fields[1], fields[2]
    box = fields[3:9]
    count, record_columns, record_rows = fields[9], fields[10], fields[11]
    parameters = fields[12:16]
    record_translation = fields[16:19]
    record_euler = fields[19:22]
    tail = fields[22:24]

    cache = open(cache_path, "rb").read(220)
    check(cache[:8] == b"KVTHQVSS", "cache magic")
    azimuth = struct.unpack_from("<3d", cache, 20)
    elevation = struct.unpack_from("<3d", cache, 44)
    quantum, precision = struct.unpack_from("<2d", cache, 72)

    planes = {
        "range": np.fromfile(os.path.join(planes_dir, "ranges.u32"), dtype="<u4").reshape(rows, columns),
        "azimuth": np.fromfile(os.path.join(planes_dir, "azimuth.u8"), dtype="u1").reshape(rows, columns),
        "elevation": np.fromfile(os.path.join(planes_dir, "elevation.u8"), dtype="u1").reshape(rows, columns),
        "intensity": np.fromfile(os.path.join(planes_dir, "intensity.u16"), dtype="<u2").reshape(rows, columns),
    }
    a = axis_angles(azimuth[0], azimuth[1], azimuth[2], columns)[np.newaxis, :] + planes["azimuth"] * precision
    e = axis_angles(elevation[0], elevation[1], elevation[2], rows)[:, np.newaxis] + planes["elevation"] * precision
    r = planes["range"].astype(np.float64) * quantum
    x = r * np.cos(e) * np.cos(a)
    y = r * np.cos(e) * np.sin(a)
    z = r * np.sin(e)
    far = np.sqrt(x * x + y * y + z * z) > 0.001

    check(lead == 1, "first byte %d" % lead)
    check(tail == (1, 1), "last bytes %r" % (tail,))
    intensity = planes["intensity"]
    check(low == float(np.float32(intensity.min() / 65535.0)), "smallest intensity %r" % low)
    check(high == float(np.float32(intensity.max() / 65535.0)), "largest intensity %r" % high)
    check(count == int(far.sum()), "count %d, expected %d" % (count, int(far.sum())))
    if far.any():
        expected = [x[far].min(), y[far].min(), z[far].min(), x[far].max(), y[far].max(), z[far].max()]
        for i, (got, want) in enumerate(zip(box, expected)):
            check(abs(got - want) <= 1e-9 * max(1.0, abs(want)), "box[%d] %r, expected %r" % (i, got, want))
    else:
        big = sys.float_info.max
        check(box == (big, big, big, -big, -big, -big), "box of no position %r" % (box,))
    check(record_columns == columns and record_rows == rows,
          "counts %d x %d, expected %d x %d" % (record_columns, record_rows, columns, rows))
    expected_parameters = (azimuth[0], azimuth[1], elevation[0], elevation[1])
    check(parameters == expected_parameters, "model parameters %r, expected %r" % (parameters, expected_parameters))
    for name, got, want in (("translation", record_translation, translation), ("euler", record_euler, euler)):
        for i in range(3):
            check(abs(got[i] - want[i]) <= 1e-12, "%s[%d] %r, expected %r" % (name, i, got[i], want[i]))


def check_png(args):
    data = open(args[0], "rb").read()
    raw = open(args[1], "rb").read()
    if not check(data[:8] == b"\x89PNG\r\n\x1a\n", "PNG signature"):
        return
    at, idat, ihdr = 8, b"", None
    while at + 8 <= len(data):
        length, kind = struct.unpack_from(">I4s", data, at)
        body = data[at + 8:at + 8 + length]
        crc = struct.unpack_from(">I", data, at + 8 + length)[0]
        check(zlib.crc32(kind + body) == crc, "CRC of %r" % kind)
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    if not check(ihdr == (512, 512, 8, 6, 0, 0, 0), "IHDR %r" % (ihdr,)):
        return
    check(len(zlib.decompress(idat)) == 512 * (512 * 4 + 1), "inflated image size")
    image = Image.open(io.BytesIO(data))
    image.load()
    check(image.mode == "RGBA" and image.size == (512, 512), "decoded as %s %r" % (image.mode, image.size))
    check(image.tobytes() == raw, "thumbnail pixels differ from the rendered thumbnail")


def main():
    mode, args = sys.argv[1], sys.argv[2:]
    if mode == "record":
        check_record(args)
    elif mode == "png":
        check_png(args)
    else:
        check(False, "unknown mode " + mode)
    for message in failures:
        print(message)
    return len(failures)


if __name__ == "__main__":
    sys.exit(main())
