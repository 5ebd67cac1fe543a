#!/usr/bin/python3
"""Independent checks of the files written beside a structured scan.

Usage:
  check_scan_outputs.py label FILE VALUES_U16      label image holds exactly the
                                                   little-endian u16 values of
                                                   VALUES_U16
  check_scan_outputs.py png FILE WIDTH HEIGHT MODE a PNG of that size and PIL mode
  check_scan_outputs.py qvh FILE MODE WIDTH HEIGHT REFERENCE_RGB REF_WIDTH REF_HEIGHT MAX_MEAN_ERROR
                                                   a tiled-scan image whose JPEG
                                                   decodes to WIDTH x HEIGHT and
                                                   matches the reference RGB
                                                   image (scaled by box means)
Every failed check is printed; the exit status is the number of failures.
"""
import io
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


def label(path, values_path):
    data = open(path, "rb").read()
    expected = open(values_path, "rb").read()
    if not check(len(data) >= 8, "file shorter than its count"):
        return
    (count,) = struct.unpack_from("<Q", data, 0)
    check(count * 2 == len(expected), "count %d for %d values" % (count, len(expected) // 2))
    d = zlib.decompressobj()
    try:
        values = d.decompress(data[8:]) + d.flush()
    except zlib.error as e:
        check(False, "stream does not inflate: %s" % e)
        return
    check(d.eof, "stream is not complete")
    check(d.unused_data == b"", "bytes after the stream")
    check(values == expected, "values differ")


def png(path, width, height, mode):
    image = Image.open(path)
    check(image.format == "PNG", "format %s" % image.format)
    check(image.size == (width, height), "size %r" % (image.size,))
    check(image.mode == mode, "mode %s" % image.mode)
    image.load()


def qvh(path, mode, width, height, reference_path, ref_width, ref_height, max_error):
    data = open(path, "rb").read()
    if not check(len(data) >= 20, "file shorter than its header"):
        return
    check(data[0:4] == b"QVTH", "magic %r" % data[0:4])
    stored_mode, w, h, length = struct.unpack_from("<4I", data, 4)
    check(stored_mode == mode, "mode %d" % stored_mode)
    check((w, h) == (width, height), "header size %d x %d" % (w, h))
    check(20 + length == len(data), "JPEG length %d in a file of %d bytes" % (length, len(data)))
    image = Image.open(io.BytesIO(data[20:20 + length]))
    check(image.format == "JPEG", "format %s" % image.format)
    check(image.size == (width, height), "JPEG size %r" % (image.size,))
    pixels = np.asarray(image.convert("RGB"), dtype=np.float64)
    reference = np.fromfile(reference_path, dtype="u1").reshape(ref_height, ref_width, 3).astype(np.float64)
    f = -(-max(ref_width, ref_height) // max(width, height))
    expected = np.zeros((height, width, 3))
    for y in range(height):
        for x in range(width):
            expected[y, x] = reference[y * f:(y + 1) * f, x * f:(x + 1) * f].reshape(-1, 3).mean(axis=0)
    error = np.abs(pixels - expected).mean()
    check(error <= max_error, "mean error %.2f" % error)


def main():
    kind = sys.argv[1]
    if kind == "label":
        label(sys.argv[2], sys.argv[3])
    elif kind == "png":
        png(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5])
    elif kind == "qvh":
        qvh(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), sys.argv[6], int(sys.argv[7]),
            int(sys.argv[8]), float(sys.argv[9]))
    else:
        check(False, "unknown check %s" % kind)


main()
for f in failures:
    print(f)
sys.exit(len(failures))
