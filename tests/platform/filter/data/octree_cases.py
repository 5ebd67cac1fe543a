"""Octree selection data made independently of the library.

Prints one case per line: name, declared element count, then the "Data" text
(base64 white space folded into single spaces). The codes of every case are
pattern(i) = (i * 2654435761 + 12345) mod 2**32 for i in 0..n-1, so the test can
recompute them.
"""
import base64
import struct
import zlib


def pattern(n):
    return [(i * 2654435761 + 12345) & 0xFFFFFFFF for i in range(n)]


def raw(n):
    return struct.pack("<%dI" % n, *pattern(n))


def b64(data):
    return base64.b64encode(data).decode("ascii")


cases = []
cases.append(("ok_five", 5, b64(zlib.compress(raw(5)))))
cases.append(("ok_many_level9", 20000, b64(zlib.compress(raw(20000), 9))))
cases.append(("ok_stored_level0", 300, b64(zlib.compress(raw(300), 0))))
cases.append(("ok_empty_stream", 0, b64(zlib.compress(b""))))
cases.append(("ok_empty_text", 0, ""))
cases.append(("ok_wrapped_lines", 700, base64.encodebytes(zlib.compress(raw(700))).decode("ascii").replace("\n", " ").strip()))
cases.append(("ok_unpadded", 5, b64(zlib.compress(raw(5))).rstrip("=")))
cases.append(("ok_trailing_bytes", 5, b64(zlib.compress(raw(5)) + b"\x00junk")))
# 64 MiB of zeros deflate to about 64 KiB: a small text that would expand hugely.
cases.append(("bomb_declared_small", 5, b64(zlib.compress(b"\0" * (64 << 20), 9))))
cases.append(("short_three_of_five", 5, b64(zlib.compress(raw(3)))))
cases.append(("long_six_of_five", 5, b64(zlib.compress(raw(6)))))
cases.append(("partial_code", 2, b64(zlib.compress(raw(1) + b"\x01"))))
cases.append(("huge_declared", 4294967295, b64(zlib.compress(raw(5)))))
cases.append(("limit_declared_tiny_data", 1 << 26, b64(zlib.compress(raw(5)))))
cases.append(("empty_text_declared", 3, ""))
full = zlib.compress(raw(50))
cases.append(("truncated_stream", 50, b64(full[:-6])))
cases.append(("bad_checksum", 50, b64(full[:-1] + bytes([full[-1] ^ 0x5A]))))
cases.append(("corrupt_body", 50, b64(full[:2] + bytes([0xFF] * 12) + full[14:])))
raw_deflate = zlib.compressobj(6, zlib.DEFLATED, -15)
cases.append(("raw_deflate", 5, b64(raw_deflate.compress(raw(5)) + raw_deflate.flush())))
gzip_stream = zlib.compressobj(6, zlib.DEFLATED, 31)
cases.append(("gzip_stream", 5, b64(gzip_stream.compress(raw(5)) + gzip_stream.flush())))
text = b64(zlib.compress(raw(5)))
cases.append(("bad_char_star", 5, text[:4] + "*" + text[5:]))
cases.append(("bad_char_url_safe", 5, text[:4] + "-" + text[5:]))
cases.append(("data_after_padding", 5, "eJw=" + text))
# "...CQ0=" without its padding leaves three characters in the last group; two
# more make a group of one character, which cannot carry a byte.
cases.append(("single_leftover_char", 5, text.rstrip("=") + "AA"))

for name, count, data in cases:
    print(name, count, data)
