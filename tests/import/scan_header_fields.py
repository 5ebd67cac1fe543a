#!/usr/bin/python3
"""Prints the header fields of a scan file (.qvs) that an import takes.

Usage: scan_header_fields.py FILE

One line: magic (1 or 0), translation x y z, rotation values a b c, box
minimum x y z, maximum x y z, colour flag, intensity flag. Doubles are
printed with 17 significant digits. A file shorter than 98,606 bytes or
without the magic prints "0".
"""
import os
import struct
import sys

HEADER_BLOCK = 98605


def main() -> int:
    path = sys.argv[1]
    if os.path.getsize(path) < HEADER_BLOCK + 1:
        print("0")
        return 0
    with open(path, "rb") as f:
        block = f.read(HEADER_BLOCK)
    if block[0:5] != b"KVOCT":
        print("0")
        return 0
    translation = struct.unpack_from("<3d", block, 16)
    rotation = struct.unpack_from("<3d", block, 40)
    box = struct.unpack_from("<6d", block, 160)
    colour, = struct.unpack_from("<B", block, 224)
    intensity, = struct.unpack_from("<B", block, 226)
    fields = ["1"] + ["%.17g" % v for v in translation + rotation + box] + [str(colour), str(intensity)]
    print(" ".join(fields))
    return 0


if __name__ == "__main__":
    sys.exit(main())
