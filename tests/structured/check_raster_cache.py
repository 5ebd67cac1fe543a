#!/usr/bin/python3
"""Independent reader of a raster cache (.qvc) and its .diff file.

Usage: check_raster_cache.py CACHE PLANES_DIR ROWS COLUMNS

PLANES_DIR holds the whole-image planes the cache was written from, row-major
and little-endian: ranges.u32, azimuth.u8, elevation.u8, intensity.u16 and
rgb.u8 (3 bytes per pixel). Every check that fails is printed; the exit status
is the number of failures (0: the file is as it must be).
"""
import io
import math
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


def main():
    path, planes_dir, rows, columns = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    data = open(path, "rb").read()
    planes = {
        "range": np.fromfile(os.path.join(planes_dir, "ranges.u32"), dtype="<u4").reshape(rows, columns),
        "azimuth": np.fromfile(os.path.join(planes_dir, "azimuth.u8"), dtype="u1").reshape(rows, columns),
        "elevation": np.fromfile(os.path.join(planes_dir, "elevation.u8"), dtype="u1").reshape(rows, columns),
        "intensity": np.fromfile(os.path.join(planes_dir, "intensity.u16"), dtype="<u2").reshape(rows, columns),
    }
    rgb = np.fromfile(os.path.join(planes_dir, "rgb.u8"), dtype="u1").reshape(rows, columns, 3)

    # Fixed header, 220 bytes.
    if not check(len(data) >= 220, "file shorter than the header"):
        return
    check(data[0:8] == b"KVTHQVSS", "magic is %r" % data[0:8])
    version, reserved1, reserved2 = struct.unpack_from("<III", data, 8)
    check(version == 1, "version %d" % version)
    check(reserved1 == 0 and reserved2 == 0, "reserved words %d %d" % (reserved1, reserved2))
    azimuth = struct.unpack_from("<3d", data, 20)
    elevation = struct.unpack_from("<3d", data, 44)
    # Parameters are start, end and signed step; whole steps give the counts.
    for name, (start, end, step), count in (("azimuth", azimuth, columns), ("elevation", elevation, rows)):
        check(all(math.isfinite(v) for v in (start, end, step)) and step != 0, "%s parameters %r" % (name, (start, end, step)))
        if step != 0:
            check(math.floor(abs(end - start) / abs(step) + 0.5) == count,
                  "%s parameters %r do not give %d pixels" % (name, (start, end, step), count))
    (side,) = struct.unpack_from("<I", data, 68)
    quantum, precision = struct.unpack_from("<2d", data, 72)
    matrix = struct.unpack_from("<16d", data, 88)
    (reserved_tail,) = struct.unpack_from("<I", data, 216)
    check(side == 50, "tile side %d" % side)
    check(quantum == 0.0001, "range quantum %r" % quantum)
    smallest_step = min(abs(azimuth[2]), abs(elevation[2]))
    check(precision == smallest_step / 256, "target precision %r, expected %r" % (precision, smallest_step / 256))
    check(list(matrix) == [1.0 if i % 5 == 0 else 0.0 for i in range(16)], "matrix %r" % (matrix,))
    check(reserved_tail == 1, "reserved tail %d" % reserved_tail)

    tile_rows = -(-rows // side)
    tile_columns = -(-columns // side)
    tiles = tile_rows * tile_columns
    n = side * side
    position = 220
    flags = data[position:position + tiles]
    check(flags == bytes(tiles), "tile flags %r" % flags)
    position += tiles
    records = []
    for k in range(tiles):
        total, range_size, azimuth_size, elevation_size, pixel_count = struct.unpack_from("<5H", data, position)
        box = struct.unpack_from("<6d", data, position + 10)
        check(pixel_count == n, "tile %d pixel count %d" % (k, pixel_count))
        check(range_size + azimuth_size + elevation_size < total, "tile %d sizes do not add up" % k)
        # The empty box: minimum +DBL_MAX, maximum -DBL_MAX in every axis.
        check(box == (sys.float_info.max,) * 3 + (-sys.float_info.max,) * 3, "tile %d box %r" % (k, box))
        records.append((total, range_size, azimuth_size, elevation_size))
        position += 58
    check(position == 220 + 59 * tiles, "records end at %d" % position)

    (jpeg_length,) = struct.unpack_from("<I", data, position)
    position += 4
    jpeg = data[position:position + jpeg_length]
    check(jpeg[:2] == b"\xff\xd8" and jpeg[-2:] == b"\xff\xd9", "colour image is not one JPEG stream")
    image = Image.open(io.BytesIO(jpeg))
    image.load()
    check(image.format == "JPEG" and image.mode == "RGB", "colour image %s %s" % (image.format, image.mode))
    check(image.size == (columns, rows), "colour image size %r" % (image.size,))
    if image.size == (columns, rows):
        difference = np.abs(np.asarray(image, dtype=np.int16) - rgb.astype(np.int16))
        check(difference.mean() < 3.0, "colour image differs from the input by %.2f on average" % difference.mean())
    position += jpeg_length

    # Tile data: four complete zlib streams per tile, in tile order.
    decoded = {name: np.zeros((tile_rows * side, tile_columns * side), dtype=plane.dtype)
               for name, plane in planes.items()}
    layouts = (("range", "<u4", 4), ("azimuth", "u1", 1), ("elevation", "u1", 1), ("intensity", "<u2", 2))
    for k, (total, range_size, azimuth_size, elevation_size) in enumerate(records):
        sizes = (range_size, azimuth_size, elevation_size, total - range_size - azimuth_size - elevation_size)
        tile_column, tile_row = divmod(k, tile_rows)  # column-major tile order
        offset = position
        for (name, dtype, width), size in zip(layouts, sizes):
            stream = zlib.decompressobj()
            raw = stream.decompress(data[offset:offset + size])
            check(stream.eof and stream.unused_data == b"" and not stream.unconsumed_tail,
                  "tile %d %s plane is not one complete zlib stream of %d bytes" % (k, name, size))
            check(len(raw) == width * n, "tile %d %s plane inflates to %d bytes, not %d" % (k, name, len(raw), width * n))
            if len(raw) == width * n:
                # In-tile order is column-major too: index = column in tile * side + row in tile.
                values = np.frombuffer(raw, dtype=dtype).reshape(side, side).T
                decoded[name][tile_row * side:(tile_row + 1) * side,
                              tile_column * side:(tile_column + 1) * side] = values
            offset += size
        position += total
    check(position == len(data), "tile data ends at %d, the file at %d" % (position, len(data)))

    for name, plane in planes.items():
        check(np.array_equal(decoded[name][:rows, :columns], plane), "%s plane differs from the input" % name)
        check(not decoded[name][rows:, :].any() and not decoded[name][:, columns:].any(),
              "%s plane is not zero outside the image" % name)

    # The worked example: row 60, column 110 of a 100 x 120 image is in tile 5 at index 510.
    if (rows, columns) == (100, 120):
        total, range_size = records[5][0], records[5][1]
        start = 220 + 59 * tiles + 4 + jpeg_length + sum(r[0] for r in records[:5])
        ranges = np.frombuffer(zlib.decompress(data[start:start + range_size]), dtype="<u4")
        check(ranges[510] == planes["range"][60, 110], "tile 5 index 510 holds %d, not the range at row 60, column 110"
              % ranges[510])

    diff_path = os.path.splitext(path)[0] + ".diff"
    check(os.path.exists(diff_path) and open(diff_path, "rb").read() == b"\0\0\0\0",
          ".diff is not exactly four zero bytes")


if __name__ == "__main__":
    try:
        main()
    except Exception as error:  # a file this reader cannot parse fails the check
        failures.append("%s: %s" % (type(error).__name__, error))
    for failure in failures:
        print(failure)
    sys.exit(min(len(failures), 100))
