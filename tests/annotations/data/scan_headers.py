"""Writes scan-file headers for the header-probe tests.

Usage: scan_headers.py OUTDIR NAME:SIZE:MAGIC:VERSION:SUBVERSION ...
       scan_headers.py --patch FILE VERSION SUBVERSION

Each file NAME is SIZE bytes long: MAGIC (5 bytes, "-" for none) at offset 0,
then the version and subversion as little-endian u32 at offsets 8 and 12, the
rest zero. The layout is written here with struct, independently of the
library's own header code.
"""
import os
import struct
import sys


def main():
    if sys.argv[1] == "--patch":
        path, version, subversion = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
        with open(path, "r+b") as f:
            f.seek(8)
            f.write(struct.pack("<II", version, subversion))
        return
    out = sys.argv[1]
    for spec in sys.argv[2:]:
        name, size, magic, version, subversion = spec.split(":")
        data = bytearray(int(size))
        if magic != "-":
            data[0:5] = magic.encode("ascii")
        if len(data) >= 16:
            struct.pack_into("<II", data, 8, int(version), int(subversion))
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
