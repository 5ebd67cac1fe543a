#!/usr/bin/python3
"""Checks the E57 test writer (tests/support/e57_writer.py) with means of its own.

- CRC-32C by a plain bit-by-bit loop, proven on the standard check value, and
  the page convention (checksum of the first 1020 bytes, stored most
  significant byte first) proven on the sample files written by another tool.
- Every fixture written through the command line; its header lengths against
  the file size, every page checksum recomputed by the slow path, its XML
  checked well-formed by xmllint and read with ElementTree, its binary
  sections walked packet by packet and every field decoded by an unpacker of
  this file's own, then compared with the sidecar's expected values.
- Each damaged fixture is damaged in exactly the way it is named for and
  otherwise sound.

usage: e57_writer_check.py [TESTDATA_DIR]   (QV_TESTDATA_DIR, when set, wins)
"""

import json
import math
import os
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
WRITER = os.path.normpath(os.path.join(HERE, "..", "..", "support", "e57_writer.py"))
sys.path.insert(0, os.path.dirname(WRITER))
import e57_writer  # noqa: E402

NS = "{http://www.astm.org/COMMIT/E57/2010-e57-v1.0}"
FAILURES = []


def check(cond, what):
    if not cond:
        FAILURES.append(what)
        print("FAIL:", what)
    return cond


# --- slow, independent CRC-32C ----------------------------------------------
def crc32c_bitwise(data: bytes) -> int:
    crc = 0xFFFFFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0x82F63B78 if crc & 1 else crc >> 1
    return crc ^ 0xFFFFFFFF


# A byte table built by the same bit loop, so whole files are checked in time.
def _byte_table():
    t = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ 0x82F63B78 if c & 1 else c >> 1
        t.append(c)
    return t


_TABLE = _byte_table()


def crc32c_slow(data: bytes) -> int:
    crc = 0xFFFFFFFF
    t = _TABLE
    for b in data:
        crc = t[(crc ^ b) & 0xFF] ^ (crc >> 8)
    return crc ^ 0xFFFFFFFF


def bad_pages(data: bytes) -> list:
    bad = []
    for p in range(len(data) // 1024):
        page = data[p * 1024:(p + 1) * 1024]
        if crc32c_slow(page[:1020]) != struct.unpack(">I", page[1020:])[0]:
            bad.append(p)
    return bad


def check_crc():
    check(crc32c_bitwise(b"123456789") == 0xE3069283, "bitwise CRC-32C check value")
    rng = np.random.default_rng(5)
    for n in (0, 1, 7, 1020, 3001):
        s = rng.integers(0, 256, n, dtype=np.uint8).tobytes()
        check(crc32c_slow(s) == crc32c_bitwise(s), f"table CRC agrees with the bit loop ({n} bytes)")
        check(e57_writer.crc32c(s) == crc32c_bitwise(s), f"writer's CRC agrees with the bit loop ({n} bytes)")
    pages = rng.integers(0, 256, (9, 1020), dtype=np.uint8)
    fast = e57_writer.crc32c_pages(pages)
    check(all(int(fast[i]) == crc32c_bitwise(pages[i].tobytes()) for i in range(9)),
          "writer's vectorised page CRC agrees with the bit loop")


def check_bunny_pages(testdata):
    for name in ("bunnyDouble.e57", "bunnyInt32.e57"):
        path = os.path.join(testdata, name)
        if not check(os.path.exists(path), f"{path} exists"):
            continue
        data = open(path, "rb").read()
        pages = np.frombuffer(data, np.uint8).reshape(-1, 1024)
        stored_be = pages[:, 1020:].copy().view(">u4").ravel()
        stored_le = pages[:, 1020:].copy().view("<u4").ravel()
        fast = e57_writer.crc32c_pages(pages[:, :1020])
        check((fast == stored_be).all(), f"{name}: every page checksum matches, stored big-endian")
        check(not (fast == stored_le).any(), f"{name}: no page checksum reads as little-endian")
        check(bad_pages(data) == [], f"{name}: the slow CRC agrees on every page")
    check_bunny_points(testdata)


def check_bunny_points(testdata):
    """The packet walker and decoder used on our fixtures read the other tool's
    files: their record count, their recorded bounds, the same points twice."""
    xyz = {}
    for name in ("bunnyDouble.e57", "bunnyInt32.e57"):
        path = os.path.join(testdata, name)
        if not os.path.exists(path):
            return
        data = open(path, "rb").read()
        root = ET.fromstring(xml_of(data)[0])
        child = root.find(NS + "data3D").find(NS + "vectorChild")
        pts = child.find(NS + "points")
        n = int(pts.get("recordCount"))
        proto = [(e.tag[len(NS):], e) for e in pts.find(NS + "prototype")]
        problems, streams = walk_section(logical(data), int(pts.get("fileOffset")), proto, n)
        if not check(n == 30571 and problems == [], f"{name}: 30571 records, packets sound ({problems})"):
            continue
        cols = []
        for j, (field, elem) in enumerate(proto[:3]):
            v = np.asarray(decode(streams[j], elem, n), dtype=np.float64)
            if elem.get("type") == "ScaledInteger":
                v = v * float(elem.get("scale")) + float(elem.get("offset", 0))
            cols.append(v)
        xyz[name] = np.stack(cols, axis=1)
        bounds = child.find(NS + "cartesianBounds")
        want = [[float(bounds.find(NS + f"{a}{m}").text) for a in "xyz"] for m in ("Minimum", "Maximum")]
        check(np.allclose(xyz[name].min(axis=0), want[0], atol=1e-9) and
              np.allclose(xyz[name].max(axis=0), want[1], atol=1e-9), f"{name}: decoded points within cartesianBounds")
    if len(xyz) == 2:
        check(np.abs(xyz["bunnyDouble.e57"] - xyz["bunnyInt32.e57"]).max() <= 1e-6,
              "the two bunny encodings decode to the same points")


# --- an independent look at a written file ----------------------------------
def logical(data: bytes) -> bytes:
    return b"".join(data[i:i + 1020] for i in range(0, len(data) - len(data) % 1024, 1024))


def phys_to_logical(off: int) -> int:
    return off - 4 * (off // 1024)


def xml_of(data: bytes):
    sig, major, minor, plen, xoff, xlen, psize = struct.unpack("<8sIIQQQQ", data[:48])
    lx = phys_to_logical(xoff)
    return logical(data)[lx:lx + xlen], (sig, major, minor, plen, xoff, xlen, psize)


def bits_of(elem) -> int:
    t = elem.get("type")
    if t == "Float":
        return 32 if elem.get("precision") == "single" else 64
    span = int(elem.get("maximum")) - int(elem.get("minimum"))
    return span.bit_length() if span > 0 else 0


def walk_section(log: bytes, file_offset: int, proto, count: int):
    """Problems found in one compressed vector section, and its streams."""
    problems = []
    start = phys_to_logical(file_offset)
    sid, slen, dataoff, indexoff = struct.unpack("<B7xQQQ", log[start:start + 32])
    if sid != 1:
        return ["section id"], None
    end = start + slen
    if end > len(log):
        problems.append("section past end of file")
        end = len(log)
    k = len(proto)
    streams = [bytearray() for _ in range(k)]
    pos = phys_to_logical(dataoff)
    while pos < end:
        ptype, flags, lm1, bcount = struct.unpack("<BBHH", log[pos:pos + 6])
        length = lm1 + 1
        if ptype != 1:
            problems.append(f"packet type {ptype}")
            break
        if length % 4:
            problems.append("packet length not a multiple of 4")
        if pos + length > end:
            problems.append("packet past section end")
            break
        if bcount != k:
            problems.append("bytestream count")
            break
        lens = struct.unpack(f"<{k}H", log[pos + 6:pos + 6 + 2 * k])
        body = 6 + 2 * k + sum(lens)
        if body > length:
            problems.append("buffers overrun packet")
            break
        if length - body > 3:
            problems.append("packet padding over 3 bytes")
        q = pos + 6 + 2 * k
        for j, ln in enumerate(lens):
            streams[j] += log[q:q + ln]
            q += ln
        pos += length
    if not problems and pos != end:
        problems.append("packets do not end at section end")
    if problems:
        return problems, streams
    for j, (name, elem) in enumerate(proto):
        w = bits_of(elem)
        need = (count * w + 7) // 8
        if len(streams[j]) < need:
            problems.append(f"stream {name} shorter than the record count needs")
        elif len(streams[j]) > need:
            problems.append(f"stream {name} longer than the record count needs")
    return problems, streams


def decode(stream: bytes, elem, n: int) -> np.ndarray:
    """Decoded values of one stream: ints (raw) for integers, float64 for floats."""
    t = elem.get("type")
    if t == "Float":
        dt = "<f4" if elem.get("precision") == "single" else "<f8"
        return np.frombuffer(bytes(stream), dt, n).astype(np.float64)
    w = bits_of(elem)
    lo = int(elem.get("minimum"))
    if w == 0:
        return np.full(n, lo, dtype=object)
    bits = np.unpackbits(np.frombuffer(bytes(stream), np.uint8), bitorder="little")[:n * w].reshape(n, w)
    vals = np.zeros(n, dtype=object)
    for b in range(w):
        vals = vals + bits[:, b].astype(object) * (1 << b)
    return vals + lo


def prototype_problems(proto):
    problems = []
    for name, elem in proto:
        if name not in e57_writer.KNOWN_POINT_FIELDS:
            problems.append(f"unknown field {name}")
        t = elem.get("type")
        if t in ("Integer", "ScaledInteger"):
            lo, hi = int(elem.get("minimum")), int(elem.get("maximum"))
            if not (-(1 << 63) <= lo <= hi < (1 << 63)):
                problems.append(f"{name} range outside 64 bits")
            if t == "ScaledInteger" and lo == hi:
                problems.append(f"{name} zero-bit scaled integer")
    return problems


def compare(name, elem, vals, info):
    """The decoded stream against the sidecar."""
    n = len(vals)
    if elem.get("type") == "Float":
        u = np.asarray(vals, np.float64).view(np.uint64)
    else:
        u = np.array([int(v) & 0xFFFFFFFFFFFFFFFF for v in vals], dtype=np.uint64)
    with np.errstate(over="ignore"):
        chk = int((np.arange(1, n + 1, dtype=np.uint64) * u).sum(dtype=np.uint64))
    ok = check(chk == info["checksum"], f"{name}: checksum of the decoded stream")
    if "values" in info:
        want = info["raw"] if elem.get("type") == "ScaledInteger" else info["values"]
        if elem.get("type") == "Float":
            ok &= check(np.array_equal(np.asarray(vals, np.float64), np.asarray(want, np.float64)),
                        f"{name}: decoded values")
        else:
            ok &= check([int(v) for v in vals] == [int(v) for v in want], f"{name}: decoded values")
        if elem.get("type") == "ScaledInteger":
            real = np.asarray(info["raw"], np.float64) * float(elem.get("scale")) + float(elem.get("offset", 0))
            ok &= check(np.allclose(real, info["values"], rtol=0, atol=float(elem.get("scale"))),
                        f"{name}: sidecar values are raw * scale + offset")
    return ok


# What each damaged fixture must show, and nothing else.
DAMAGE = {
    "lying-packet-length": "packet past section end",
    "overlapping-buffers": "buffers overrun packet",
    "record-count-too-large": "shorter than the record count needs",
    "zero-bit-scaled": "zero-bit scaled integer",
    "too-wide-integer": "range outside 64 bits",
    "unknown-field": "unknown field",
}


def check_fixture(fx, tmp):
    out = os.path.join(tmp, fx.name + ".e57")
    side = os.path.join(tmp, fx.name + ".json")
    r = subprocess.run([sys.executable, WRITER, fx.name, out, "--expect", side], capture_output=True, text=True)
    if not check(r.returncode == 0, f"{fx.name}: writer ran ({r.stderr.strip()[-300:]})"):
        return
    exp = json.load(open(side))
    data = open(out, "rb").read()
    if fx.name == "not-e57":
        check(data[:8] != b"ASTM-E57" and exp["error"] == 100001, "not-e57: no signature, error 100001")
        return
    xml, (sig, major, minor, plen, xoff, xlen, psize) = xml_of(data)
    check(sig == b"ASTM-E57" and (major, minor) == (1, 0) and psize == 1024, f"{fx.name}: header fields")
    if fx.name == "truncated":
        check(len(data) < plen, "truncated: file shorter than its header says")
        sect = exp["layout"]["sectionPhysicalOffsets"][0]
        check(sect < len(data) < plen and xoff < sect, "truncated: cut inside the binary section, XML before it")
    else:
        check(len(data) == plen and len(data) % 1024 == 0, f"{fx.name}: physical length is the file size")
        check(xoff + xlen + 4 * (xlen // 1020 + 1) <= plen + 4 and phys_to_logical(xoff) + xlen <= len(logical(data)),
              f"{fx.name}: XML section inside the file")
    bad = bad_pages(data)
    if fx.name == "bad-crc":
        sections = exp["layout"]["sectionPhysicalOffsets"]
        check(len(bad) == 1 and sections[1] // 1024 < bad[0] < exp["layout"]["xmlPhysicalOffset"] // 1024,
              f"bad-crc: exactly one bad page, inside the second scan's data ({bad})")
    else:
        check(bad == [], f"{fx.name}: every page checksum verifies ({bad[:5]})")
    if fx.xml_negative:
        text = xml.decode("utf-8")
        if fx.name == "entity-bomb":
            check("<!ENTITY a11" in text and "&a11;" in text, "entity-bomb: nested entities are declared and used")
        else:
            check(text.count('<n type="Structure">') == 200_000, "deep-nesting: 200,000 nested elements")
        check(exp["error"] == 100013, f"{fx.name}: sidecar expects the file to fail")
        return
    lint = subprocess.run(["xmllint", "--noout", "-"], input=xml, capture_output=True)
    check(lint.returncode == 0, f"{fx.name}: xmllint finds the XML well-formed ({lint.stderr[:200]!r})")
    root = ET.fromstring(xml)
    check(root.tag == NS + "e57Root" and root.find(NS + "formatName").text == "ASTM E57 3D Imaging Data File",
          f"{fx.name}: e57Root and formatName")
    if fx.name == "truncated":
        return
    log = logical(data)
    children = root.find(NS + "data3D").findall(NS + "vectorChild")
    check(len(children) == len(exp["scans"]), f"{fx.name}: one data3D child per expected scan")
    for child, sc in zip(children, exp["scans"]):
        check(child.find(NS + "name").text == sc["name"], f"{fx.name}: scan name {sc['name']!r}")
        pts = child.find(NS + "points")
        count = int(pts.get("recordCount"))
        proto = [(e.tag[len(NS):], e) for e in pts.find(NS + "prototype")]
        problems = prototype_problems(proto)
        if not problems:
            more, streams = walk_section(log, int(pts.get("fileOffset")), proto, count)
            problems += more
        label = f"{fx.name}/{sc['name']}"
        if sc["error"] is None:
            if not check(problems == [], f"{label}: structure sound ({problems})"):
                continue
            check(count == sc["recordCount"], f"{label}: record count")
            for j, (name, elem) in enumerate(proto):
                compare(f"{label}/{name}", elem, decode(streams[j], elem, count), sc["fields"][name])
        elif fx.name in DAMAGE:
            want = DAMAGE[fx.name]
            check(problems and all(want in p for p in problems), f"{label}: damaged only as named ({problems})")
        else:  # damage below this structural view (a page checksum)
            check(problems == [], f"{label}: structure sound apart from its page ({problems})")


def check_packet_limits(tmp):
    """A large scan stays within 64 KiB packets and its streams cross them."""
    scan = e57_writer.cartesian_int32_color_intensity(40_000, 3)
    out = os.path.join(tmp, "large.e57")
    layout = e57_writer.write_e57(out, [scan])
    data = open(out, "rb").read()
    log = logical(data)
    pos = layout.packet_offsets[0]
    check(len(pos) > 10, "a 40,000-record scan takes several packets")
    lengths = [struct.unpack("<H", log[p + 2:p + 4])[0] + 1 for p in pos]
    check(max(lengths) <= 65536 and min(lengths[:-1]) > 60000, f"packets fill up to 64 KiB ({max(lengths)})")


def main():
    testdata = os.environ.get("QV_TESTDATA_DIR") or (sys.argv[1] if len(sys.argv) > 1 else None)
    check_crc()
    if check(testdata is not None, "test data folder given"):
        check_bunny_pages(testdata)
    with tempfile.TemporaryDirectory() as tmp:
        for fx in e57_writer.FIXTURES:
            check_fixture(fx, tmp)
        check_packet_limits(tmp)
    if FAILURES:
        print(f"{len(FAILURES)} check(s) failed")
        return 1
    print("all E57 writer checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
