#!/usr/bin/python3
"""A small E57 writer for tests and benchmarks.

It writes E57 files from the public format description: the file header, the
paged physical layer (1024-byte pages, each ending in the CRC-32C of its first
1020 bytes, stored most significant byte first), the XML section and one
compressed-vector binary section per scan (section header, data packets of at
most 64 KiB whose bytestream buffers hold bit-packed integers, scaled integers
and IEEE floats).

Used as a module:

    scan = Scan(name="s", fields={"cartesianX": x, ...},
                encodings={"cartesianX": ("float", "double"), ...})
    write_e57("out.e57", [scan])

and as a command line tool that writes named fixtures (see --help), with an
optional JSON sidecar that says what a correct reader must give.

Encodings (per field):
    ("float", "double" | "single")
    ("integer", minimum, maximum)
    ("scaled", minimum, maximum, scale, offset)   minimum/maximum are raw integers
Values of an integer field are integers; values of a scaled field are either
raw integers (integer dtype) or real values (float dtype, rounded to the raw
integer nearest (value - offset) / scale).

The sidecar (--expect OUT.json) holds:
    error       the result code of importing the whole file: null when at
                least one scan reads, 100013 when none does, 100001 for a
                file that is not E57
    layout      physical offsets of the XML section and of each binary section
    scans[]     name, guid, recordCount, error (null or 100013), pose
                (rotation w,x,y,z and translation, when the scan has one),
                bounds as written in the XML, validPoints / localBounds /
                worldBounds of the points whose invalid state is 0 (spherical
                points converted x = r cos(el) cos(az), y = r cos(el) sin(az),
                z = r sin(el); world = pose applied), and per field: encoding,
                bits, minimum, maximum, sum of the decoded values, checksum,
                and for scans of at most 5,000 records every decoded value
                ("values"; for scaled fields also the stored integers, "raw").
    checksum    sum over records i = 0.. of (i + 1) * u(value_i) modulo 2^64,
                where u is the stored integer (two's complement) of an integer
                or scaled field and the IEEE-754 bits of the value as a double
                for a float field (single precision widened to double).
"""

from __future__ import annotations

import argparse
import json
import math
import os
import random
import struct
import sys
import uuid
from dataclasses import dataclass, field as dc_field
from typing import Callable, Iterable, Optional

import numpy as np

PAGE_SIZE = 1024
PAGE_PAYLOAD = 1020
HEADER_SIZE = 48
SECTION_HEADER_SIZE = 32
DATA_PACKET_MAX = 65536
E57_NAMESPACE = "http://www.astm.org/COMMIT/E57/2010-e57-v1.0"

# Point fields the format defines for a data3D prototype.
KNOWN_POINT_FIELDS = {
    "cartesianX", "cartesianY", "cartesianZ", "cartesianInvalidState",
    "sphericalRange", "sphericalAzimuth", "sphericalElevation", "sphericalInvalidState",
    "rowIndex", "columnIndex", "returnIndex", "returnCount",
    "timeStamp", "isTimeStampInvalid",
    "intensity", "isIntensityInvalid",
    "colorRed", "colorGreen", "colorBlue", "isColorInvalid",
}

# ---------------------------------------------------------------------------
# CRC-32C (Castagnoli, reflected polynomial 0x82F63B78), vectorised over pages.
# ---------------------------------------------------------------------------
_POLY = 0x82F63B78


def _crc_tables() -> list[np.ndarray]:
    t = np.arange(256, dtype=np.uint32)
    for _ in range(8):
        t = np.where(t & 1, (t >> 1) ^ np.uint32(_POLY), t >> 1).astype(np.uint32)
    tables = [t]
    # Slicing-by-4: table k gives the CRC of a byte followed by k zero bytes.
    for _ in range(3):
        p = tables[-1]
        tables.append((t[p & 0xFF] ^ (p >> 8)).astype(np.uint32))
    return tables


_T0, _T1, _T2, _T3 = _crc_tables()


def crc32c_pages(pages: np.ndarray) -> np.ndarray:
    """CRC-32C of every row of a (n, L) uint8 array, L a multiple of 4."""
    n, length = pages.shape
    assert length % 4 == 0
    words = np.ascontiguousarray(pages).view("<u4").T.copy()
    crc = np.full(n, 0xFFFFFFFF, dtype=np.uint32)
    for i in range(words.shape[0]):
        c = crc ^ words[i]
        crc = _T3[c & 0xFF] ^ _T2[(c >> 8) & 0xFF] ^ _T1[(c >> 16) & 0xFF] ^ _T0[c >> 24]
    return crc ^ np.uint32(0xFFFFFFFF)


def crc32c(data: bytes) -> int:
    """CRC-32C of one byte string (any length)."""
    crc = 0xFFFFFFFF
    t0 = _T0
    for b in data:
        crc = int(t0[(crc ^ b) & 0xFF]) ^ (crc >> 8)
    return crc ^ 0xFFFFFFFF


def logical_to_physical(offset: int) -> int:
    return offset + 4 * (offset // PAGE_PAYLOAD)


# ---------------------------------------------------------------------------
# Scans and their encodings
# ---------------------------------------------------------------------------
@dataclass
class Pose:
    rotation: tuple[float, float, float, float] = (1.0, 0.0, 0.0, 0.0)  # w, x, y, z
    translation: tuple[float, float, float] = (0.0, 0.0, 0.0)

    def matrix(self) -> np.ndarray:
        w, x, y, z = self.rotation
        n = math.sqrt(w * w + x * x + y * y + z * z)
        w, x, y, z = w / n, x / n, y / n, z / n
        return np.array([
            [1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)],
            [2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)],
            [2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)],
        ])

    def apply(self, xyz: np.ndarray) -> np.ndarray:
        return xyz @ self.matrix().T + np.asarray(self.translation)


@dataclass
class Scan:
    name: str
    fields: dict[str, np.ndarray]
    encodings: dict[str, tuple]
    guid: Optional[str] = None
    pose: Optional[Pose] = None
    description: Optional[str] = None
    # Bounds and limits: None means "from the data" (written when the fields
    # they describe are present); False means "do not write".
    cartesian_bounds: object = None
    spherical_bounds: object = None
    index_bounds: object = None
    intensity_limits: object = None
    color_limits: object = None
    # For negative tests.
    record_count_in_xml: Optional[int] = None
    allow_unknown_fields: bool = False
    check_encodings: bool = True

    def record_count(self) -> int:
        counts = {len(v) for v in self.fields.values()}
        if len(counts) > 1:
            raise ValueError(f"scan {self.name!r}: fields of different lengths")
        return counts.pop() if counts else 0


def bits_for_range(minimum: int, maximum: int) -> int:
    span = maximum - minimum
    return span.bit_length() if span > 0 else 0


def field_bits(enc: tuple) -> int:
    if enc[0] == "float":
        return 32 if enc[1] == "single" else 64
    return bits_for_range(int(enc[1]), int(enc[2]))


def raw_values(values: np.ndarray, enc: tuple) -> np.ndarray:
    """The stored integers of an integer or scaled field, as int64."""
    if enc[0] == "scaled" and values.dtype.kind == "f":
        return np.rint((values - enc[4]) / enc[3]).astype(np.int64)
    return values.astype(np.int64)


def decoded_values(values: np.ndarray, enc: tuple) -> np.ndarray:
    """The values a reader gives for a field, as float64 (or int64 for integers)."""
    if enc[0] == "float":
        return values.astype(np.float32 if enc[1] == "single" else np.float64).astype(np.float64)
    raw = raw_values(values, enc)
    if enc[0] == "scaled":
        return raw.astype(np.float64) * enc[3] + enc[4]
    return raw


def pack_bits(u: np.ndarray, width: int) -> np.ndarray:
    """Packs unsigned values of `width` bits each, least significant bit first."""
    n = len(u)
    if width == 0 or n == 0:
        return np.zeros(0, dtype=np.uint8)
    if width in (8, 16, 32, 64):
        return np.ascontiguousarray(u.astype(f"<u{width // 8}")).view(np.uint8)
    if width > 57:
        return _pack_bits_by_bit(u, width)
    # Eight records take exactly `width` bytes, and record r of each group of
    # eight starts at the same bit of that group: shift it there and spread
    # its bytes over the group's columns.
    out = np.empty((n * width + 7) // 8, dtype=np.uint8)
    step = 1 << 16  # groups of eight records per step
    for g0 in range(0, (n + 7) // 8, step):
        part = u[g0 * 8:(g0 + step) * 8]
        groups = (len(part) + 7) // 8
        v = np.zeros(groups * 8, dtype=np.uint64)
        v[:len(part)] = part
        v = v.reshape(groups, 8)
        block = np.zeros((groups, width), dtype=np.uint8)
        for r in range(8):
            bit = r * width
            base, shift = bit >> 3, bit & 7
            shifted = v[:, r] << np.uint64(shift)
            for k in range((shift + width + 7) // 8):
                block[:, base + k] |= (shifted >> np.uint64(8 * k)).astype(np.uint8)
        flat = block.ravel()
        start = g0 * width
        take = min(len(flat), len(out) - start)
        out[start:start + take] = flat[:take]
    return out


def _pack_bits_by_bit(u: np.ndarray, width: int) -> np.ndarray:
    n = len(u)
    out = np.empty((n * width + 7) // 8, dtype=np.uint8)
    shifts = np.arange(min(width, 64), dtype=np.uint64)
    chunk = max(8, (1 << 22) // width // 8 * 8)  # records per step, a multiple of 8
    pos = 0
    for s in range(0, n, chunk):
        part = u[s:s + chunk]
        bits = ((part[:, None] >> shifts) & np.uint64(1)).astype(np.uint8)
        if width > 64:  # only for files that must be rejected
            bits = np.concatenate([bits, np.zeros((len(part), width - 64), np.uint8)], axis=1)
        packed = np.packbits(bits.ravel(), bitorder="little")
        out[pos:pos + len(packed)] = packed
        pos += len(part) * width // 8
    return out


def field_stream(values: np.ndarray, enc: tuple) -> tuple[np.ndarray, int]:
    """The bytestream of one field and its bits per record."""
    if enc[0] == "float":
        dt = "<f4" if enc[1] == "single" else "<f8"
        return np.ascontiguousarray(values.astype(dt)).view(np.uint8), 32 if dt == "<f4" else 64
    minimum = int(enc[1])
    width = field_bits(enc)
    raw = raw_values(values, enc)
    u = raw.view(np.uint64) - np.uint64(minimum & 0xFFFFFFFFFFFFFFFF)
    return pack_bits(u, width), width


def check_scan(scan: Scan) -> None:
    for name, enc in scan.encodings.items():
        if name not in scan.fields:
            raise ValueError(f"scan {scan.name!r}: encoding for missing field {name}")
    for name in scan.fields:
        if name not in scan.encodings:
            raise ValueError(f"scan {scan.name!r}: field {name} has no encoding")
        if not scan.allow_unknown_fields and name not in KNOWN_POINT_FIELDS:
            raise ValueError(f"scan {scan.name!r}: {name} is not a point field of the format")
    if not scan.check_encodings:
        return
    for name, enc in scan.encodings.items():
        if enc[0] == "float":
            if enc[1] not in ("single", "double"):
                raise ValueError(f"{name}: precision {enc[1]}")
            continue
        lo, hi = int(enc[1]), int(enc[2])
        if not (-(1 << 63) <= lo <= hi < (1 << 63)):
            raise ValueError(f"{name}: range {lo}..{hi}")
        if enc[0] == "scaled" and enc[3] == 0:
            raise ValueError(f"{name}: zero scale")
        raw = raw_values(scan.fields[name], enc)
        if len(raw) and (raw.min() < lo or raw.max() > hi):
            raise ValueError(f"{name}: values outside {lo}..{hi}")


# ---------------------------------------------------------------------------
# Packets
# ---------------------------------------------------------------------------
@dataclass
class PacketPlan:
    # For each packet: the byte ranges of each stream it holds.
    ranges: list[list[tuple[int, int]]]
    lengths: list[int]  # padded packet lengths


def plan_packets(n: int, widths: list[int], stream_lengths: list[int],
                 packet_records: Optional[Iterable[int]] = None,
                 max_packet: int = DATA_PACKET_MAX) -> PacketPlan:
    k = len(widths)
    header = 6 + 2 * k
    total_bits = sum(widths)
    if packet_records is None:
        budget = max_packet - header - 3 - k  # padding and one straddling byte per stream
        per = n if total_bits == 0 else max(1, budget * 8 // total_bits)
        cycle = [per]
    else:
        cycle = list(packet_records)
    ranges, lengths = [], []
    start = [0] * k
    r = 0
    i = 0
    while True:
        r_next = min(n, r + cycle[i % len(cycle)])
        i += 1
        last = r_next >= n
        ends = [stream_lengths[j] if last else (r_next * widths[j]) // 8 for j in range(k)]
        pr = list(zip(start, ends))
        body = header + sum(e - s for s, e in pr)
        length = (body + 3) // 4 * 4
        if length > max_packet or any(e - s > 0xFFFF for s, e in pr):
            raise ValueError("packet too large; give fewer records per packet")
        ranges.append(pr)
        lengths.append(length)
        start = ends
        r = r_next
        if last:
            break
    return PacketPlan(ranges, lengths)


@dataclass
class Corruption:
    """Damage to write on purpose, for tests of a reader's checks."""
    crc_pages: tuple[int, ...] = ()  # physical page indices whose checksum is wrong
    truncate_to: Optional[int] = None  # physical length to cut the file to
    # (scan index, packet index) -> packet length written in its header
    packet_length: dict = dc_field(default_factory=dict)
    # (scan index, packet index, stream index) -> amount added to the buffer length
    buffer_length_delta: dict = dc_field(default_factory=dict)
    xml_hook: Optional[Callable[[str], str]] = None  # rewrites the XML text
    # physical-offset callback, called with the layout, returning crc_pages
    crc_pages_from_layout: Optional[Callable[["Layout"], Iterable[int]]] = None
    truncate_from_layout: Optional[Callable[["Layout"], int]] = None


# ---------------------------------------------------------------------------
# XML
# ---------------------------------------------------------------------------
def _f(v: float) -> str:
    return repr(float(v))


def _cdata(s: str) -> str:
    return "<![CDATA[" + s.replace("]]>", "]]]]><![CDATA[>") + "]]>"


def _bounds_of(scan: Scan):
    f, e = scan.fields, scan.encodings
    out = {}

    def valid(state_name):
        if state_name in f:
            return np.asarray(f[state_name]) == 0
        return None

    if scan.cartesian_bounds is None and "cartesianX" in f:
        m = valid("cartesianInvalidState")
        vals = [decoded_values(f[a], e[a]) for a in ("cartesianX", "cartesianY", "cartesianZ")]
        if m is not None:
            vals = [v[m] for v in vals]
        if len(vals[0]):
            out["cartesianBounds"] = [(f"{a}Minimum", float(v.min()), f"{a}Maximum", float(v.max()))
                                      for a, v in zip("xyz", vals)]
    elif scan.cartesian_bounds not in (None, False):
        out["cartesianBounds"] = scan.cartesian_bounds
    if scan.spherical_bounds is None and "sphericalRange" in f:
        st = f.get("sphericalInvalidState")
        r = decoded_values(f["sphericalRange"], e["sphericalRange"])
        az = decoded_values(f["sphericalAzimuth"], e["sphericalAzimuth"])
        el = decoded_values(f["sphericalElevation"], e["sphericalElevation"])
        mr = (np.asarray(st) == 0) if st is not None else np.ones(len(r), bool)
        md = (np.asarray(st) <= 1) if st is not None else np.ones(len(r), bool)
        if mr.any() and md.any():
            out["sphericalBounds"] = [("rangeMinimum", float(r[mr].min()), "rangeMaximum", float(r[mr].max())),
                                      ("elevationMinimum", float(el[md].min()), "elevationMaximum", float(el[md].max())),
                                      ("azimuthStart", float(az[md].min()), "azimuthEnd", float(az[md].max()))]
    elif scan.spherical_bounds not in (None, False):
        out["sphericalBounds"] = scan.spherical_bounds
    if scan.index_bounds is None and ("rowIndex" in f or "columnIndex" in f):
        ib = []
        for fname, lo, hi in (("rowIndex", "rowMinimum", "rowMaximum"),
                              ("columnIndex", "columnMinimum", "columnMaximum"),
                              ("returnIndex", "returnMinimum", "returnMaximum")):
            v = np.asarray(f[fname]) if fname in f else np.zeros(1, np.int64)
            ib.append((lo, int(v.min()), hi, int(v.max())))
        out["indexBounds"] = ib
    elif scan.index_bounds not in (None, False):
        out["indexBounds"] = scan.index_bounds
    if scan.intensity_limits is None and "intensity" in f:
        enc = e["intensity"]
        if enc[0] == "float":
            v = decoded_values(f["intensity"], enc)
            out["intensityLimits"] = [("intensityMinimum", float(v.min()), "intensityMaximum", float(v.max()))]
        else:
            out["intensityLimits"] = [("intensityMinimum", int(enc[1]), "intensityMaximum", int(enc[2]))]
    elif scan.intensity_limits not in (None, False):
        out["intensityLimits"] = scan.intensity_limits
    if scan.color_limits is None and "colorRed" in f:
        cl = []
        for c in ("Red", "Green", "Blue"):
            enc = e[f"color{c}"]
            cl.append((f"color{c}Minimum", int(enc[1]), f"color{c}Maximum", int(enc[2])))
        out["colorLimits"] = cl
    elif scan.color_limits not in (None, False):
        out["colorLimits"] = scan.color_limits
    return out


def _value_element(name: str, value, ind: str) -> str:
    if isinstance(value, (int, np.integer)) and not isinstance(value, bool):
        return f'{ind}<{name} type="Integer">{int(value)}</{name}>\n'
    return f'{ind}<{name} type="Float">{_f(value)}</{name}>\n'


def _prototype_element(name: str, values: np.ndarray, enc: tuple, ind: str) -> str:
    if enc[0] == "float":
        prec = enc[1]
        attrs = f' precision="{prec}"'
        if len(values):
            v = decoded_values(values, enc)
            attrs += f' minimum="{_f(v.min())}" maximum="{_f(v.max())}"'
        return f'{ind}<{name} type="Float"{attrs}/>\n'
    if enc[0] == "integer":
        return f'{ind}<{name} type="Integer" minimum="{int(enc[1])}" maximum="{int(enc[2])}"/>\n'
    return (f'{ind}<{name} type="ScaledInteger" minimum="{int(enc[1])}" maximum="{int(enc[2])}"'
            f' scale="{_f(enc[3])}" offset="{_f(enc[4])}"/>\n')


def scan_xml(scan: Scan, file_offset: int, ind: str = "    ") -> str:
    i1, i2, i3, i4 = ind + "  ", ind + "    ", ind + "      ", ind + "        "
    s = [f'{ind}<vectorChild type="Structure">\n']
    s.append(f'{i1}<guid type="String">{_cdata(scan.guid)}</guid>\n')
    s.append(f'{i1}<name type="String">{_cdata(scan.name)}</name>\n')
    if scan.description is not None:
        s.append(f'{i1}<description type="String">{_cdata(scan.description)}</description>\n')
    if scan.pose is not None:
        w, x, y, z = scan.pose.rotation
        tx, ty, tz = scan.pose.translation
        s.append(f'{i1}<pose type="Structure">\n{i2}<rotation type="Structure">\n')
        for n, v in (("w", w), ("x", x), ("y", y), ("z", z)):
            s.append(_value_element(n, float(v), i3))
        s.append(f'{i2}</rotation>\n{i2}<translation type="Structure">\n')
        for n, v in (("x", tx), ("y", ty), ("z", tz)):
            s.append(_value_element(n, float(v), i3))
        s.append(f'{i2}</translation>\n{i1}</pose>\n')
    for elem, rows in _bounds_of(scan).items():
        s.append(f'{i1}<{elem} type="Structure">\n')
        for lo_name, lo, hi_name, hi in rows:
            s.append(_value_element(lo_name, lo, i2))
            s.append(_value_element(hi_name, hi, i2))
        s.append(f'{i1}</{elem}>\n')
    count = scan.record_count() if scan.record_count_in_xml is None else scan.record_count_in_xml
    s.append(f'{i1}<points type="CompressedVector" fileOffset="{file_offset}" recordCount="{count}">\n')
    s.append(f'{i2}<prototype type="Structure">\n')
    for name, values in scan.fields.items():
        s.append(_prototype_element(name, values, scan.encodings[name], i3))
    s.append(f'{i2}</prototype>\n')
    s.append(f'{i2}<codecs type="Vector" allowHeterogeneousChildren="1"/>\n')
    s.append(f'{i1}</points>\n{ind}</vectorChild>\n')
    return "".join(s)


def file_xml(scans: list[Scan], offsets: list[int], file_guid: str) -> str:
    s = ['<?xml version="1.0" encoding="UTF-8"?>\n',
         f'<e57Root type="Structure" xmlns="{E57_NAMESPACE}">\n',
         f'  <formatName type="String">{_cdata("ASTM E57 3D Imaging Data File")}</formatName>\n',
         f'  <guid type="String">{_cdata(file_guid)}</guid>\n',
         '  <versionMajor type="Integer">1</versionMajor>\n',
         '  <versionMinor type="Integer">0</versionMinor>\n',
         f'  <e57LibraryVersion type="String">{_cdata("qv-test-e57-writer 1")}</e57LibraryVersion>\n',
         '  <creationDateTime type="Structure">\n',
         '    <dateTimeValue type="Float">1356998400.0</dateTimeValue>\n',
         '    <isAtomicClockReferenced type="Integer">0</isAtomicClockReferenced>\n',
         '  </creationDateTime>\n',
         '  <data3D type="Vector" allowHeterogeneousChildren="1">\n']
    for scan, off in zip(scans, offsets):
        s.append(scan_xml(scan, off))
    s.append('  </data3D>\n  <images2D type="Vector" allowHeterogeneousChildren="1"/>\n</e57Root>\n')
    return "".join(s)


# ---------------------------------------------------------------------------
# The paged file
# ---------------------------------------------------------------------------
class PagedWriter:
    """Writes logical bytes as checksummed physical pages, in large steps."""

    def __init__(self, fh, bad_pages: Iterable[int] = (), step_pages: int = 16384):
        self.fh = fh
        self.bad = set(bad_pages)
        self.step = step_pages * PAGE_PAYLOAD
        self.buf = bytearray()
        self.page = 0
        self.logical = 0

    def write(self, data) -> None:
        self.buf += memoryview(data).cast("B")
        self.logical += memoryview(data).nbytes
        if len(self.buf) >= self.step:
            self._flush(len(self.buf) // PAGE_PAYLOAD)

    def pad_to(self, logical_offset: int) -> None:
        if logical_offset < self.logical:
            raise ValueError("layout runs backwards")
        self.write(bytes(logical_offset - self.logical))

    def _flush(self, pages: int) -> None:
        if pages == 0:
            return
        n = pages * PAGE_PAYLOAD
        data = np.frombuffer(bytes(self.buf[:n]), dtype=np.uint8).reshape(pages, PAGE_PAYLOAD)
        del self.buf[:n]
        crcs = crc32c_pages(data)
        for p in self.bad:
            if self.page <= p < self.page + pages:
                crcs[p - self.page] ^= np.uint32(0x00010000)
        out = np.empty((pages, PAGE_SIZE), dtype=np.uint8)
        out[:, :PAGE_PAYLOAD] = data
        out[:, PAGE_PAYLOAD:] = crcs.astype(">u4").view(np.uint8).reshape(pages, 4)
        self.fh.write(out.tobytes())
        self.page += pages

    def close(self) -> None:
        if len(self.buf) % PAGE_PAYLOAD:
            self.buf += bytes(PAGE_PAYLOAD - len(self.buf) % PAGE_PAYLOAD)
        self._flush(len(self.buf) // PAGE_PAYLOAD)


@dataclass
class Layout:
    section_offsets: list[int]  # logical
    section_lengths: list[int]
    packet_offsets: list[list[int]]  # logical offsets of every data packet
    xml_offset: int  # logical
    xml_length: int
    logical_end: int

    def physical_length(self) -> int:
        return (self.logical_end + PAGE_PAYLOAD - 1) // PAGE_PAYLOAD * PAGE_SIZE


def _align(v: int, a: int) -> int:
    return (v + a - 1) // a * a


def write_e57(path: str, scans: list[Scan], file_guid: Optional[str] = None,
              packet_records: Optional[list] = None, xml_first: bool = False,
              corrupt: Optional[Corruption] = None, max_packet: int = DATA_PACKET_MAX) -> Layout:
    """Writes scans to an E57 file. packet_records, when given, is a list (one
    entry per scan) of None or record counts per packet (cycled)."""
    corrupt = corrupt or Corruption()
    rnd = random.Random(0x57)
    if file_guid is None:
        file_guid = "{" + str(uuid.UUID(int=rnd.getrandbits(128), version=4)).upper() + "}"
    for sc in scans:
        check_scan(sc)
        if sc.guid is None:
            sc.guid = "{" + str(uuid.UUID(int=rnd.getrandbits(128), version=4)).upper() + "}"

    # Streams and packet plans.
    streams, plans = [], []
    for i, sc in enumerate(scans):
        st = [field_stream(sc.fields[n], sc.encodings[n]) for n in sc.fields]
        streams.append(st)
        pr = packet_records[i] if packet_records else None
        plans.append(plan_packets(sc.record_count(), [w for _, w in st], [len(b) for b, _ in st],
                                  pr, max_packet))

    def layout_for(first: int) -> tuple[list[int], list[int], list[list[int]], int]:
        offs, lens, pkts = [], [], []
        pos = first
        for plan in plans:
            pos = _align(pos, 8)
            offs.append(pos)
            p = pos + SECTION_HEADER_SIZE
            po = []
            for ln in plan.lengths:
                po.append(p)
                p += ln
            pkts.append(po)
            lens.append(p - pos)
            pos = p
        return offs, lens, pkts, pos

    def render(offs: list[int]) -> bytes:
        text = file_xml(scans, [logical_to_physical(o) for o in offs], file_guid)
        if corrupt.xml_hook:
            text = corrupt.xml_hook(text)
        return text.encode("utf-8")

    if xml_first:
        bound = len(render([10 ** 15] * len(scans)))
        offs, lens, pkts, end = layout_for(HEADER_SIZE + bound)
        xml = render(offs)
        xml_off = HEADER_SIZE
        logical_end = end
    else:
        offs, lens, pkts, end = layout_for(HEADER_SIZE)
        xml = render(offs)
        xml_off = _align(end, 8)
        logical_end = xml_off + len(xml)
    layout = Layout(offs, lens, pkts, xml_off, len(xml), logical_end)

    bad = set(corrupt.crc_pages)
    if corrupt.crc_pages_from_layout:
        bad |= set(corrupt.crc_pages_from_layout(layout))

    with open(path, "wb") as fh:
        w = PagedWriter(fh, bad)
        w.write(struct.pack("<8sIIQQQQ", b"ASTM-E57", 1, 0, layout.physical_length(),
                            logical_to_physical(xml_off), len(xml), PAGE_SIZE))
        sections = list(range(len(scans)))
        chunks = []
        if xml_first:
            chunks.append(("xml", xml_off))
        chunks += [("scan", i) for i in sections]
        if not xml_first:
            chunks.append(("xml", xml_off))
        for kind, what in chunks:
            if kind == "xml":
                w.pad_to(xml_off)
                w.write(xml)
                continue
            i = what
            w.pad_to(offs[i])
            w.write(struct.pack("<B7xQQQ", 1, lens[i], logical_to_physical(pkts[i][0]), 0))
            st = streams[i]
            for p, (pr, ln) in enumerate(zip(plans[i].ranges, plans[i].lengths)):
                blens = [e - s for s, e in pr]
                claimed = [bl + corrupt.buffer_length_delta.get((i, p, j), 0) for j, bl in enumerate(blens)]
                hdr_len = corrupt.packet_length.get((i, p), ln)
                w.write(struct.pack(f"<BBHH{len(st)}H", 1, 0, hdr_len - 1, len(st), *claimed))
                for (s, e), (buf, _) in zip(pr, st):
                    w.write(buf[s:e])
                body = 6 + 2 * len(st) + sum(blens)
                if ln > body:
                    w.write(bytes(ln - body))
        w.close()
    cut = corrupt.truncate_to
    if corrupt.truncate_from_layout:
        cut = corrupt.truncate_from_layout(layout)
    if cut is not None:
        os.truncate(path, cut)
    return layout


# ---------------------------------------------------------------------------
# What a correct reader gives: the JSON sidecar
# ---------------------------------------------------------------------------
def _u64(values: np.ndarray, enc: tuple) -> np.ndarray:
    if enc[0] == "float":
        return decoded_values(values, enc).view(np.uint64)
    return raw_values(values, enc).view(np.uint64)


def scan_expectation(scan: Scan, with_values: bool, error: Optional[int] = None) -> dict:
    n = scan.record_count()
    out = {"name": scan.name, "guid": scan.guid, "recordCount": n, "error": error}
    if error is not None:
        return out
    if scan.pose is not None:
        out["pose"] = {"rotation": list(scan.pose.rotation), "translation": list(scan.pose.translation)}
    fields = {}
    weights = np.arange(1, n + 1, dtype=np.uint64)
    for name, values in scan.fields.items():
        enc = scan.encodings[name]
        dec = decoded_values(values, enc)
        info = {"encoding": list(enc), "bits": field_bits(enc)}
        if n:
            info["minimum"] = dec.min().item()
            info["maximum"] = dec.max().item()
            info["sum"] = math.fsum(dec.astype(np.float64).tolist()) if n <= 2_000_000 else float(dec.astype(np.float64).sum())
        with np.errstate(over="ignore"):
            info["checksum"] = int((weights * _u64(values, enc)).sum(dtype=np.uint64))
        if with_values:
            info["values"] = dec.tolist()
            if enc[0] == "scaled":
                info["raw"] = raw_values(values, enc).tolist()
        fields[name] = info
    out["fields"] = fields
    xyz, valid = local_cartesian(scan)
    if xyz is not None and valid.any():
        v = xyz[valid]
        out["validPoints"] = int(valid.sum())
        out["localBounds"] = [v.min(axis=0).tolist(), v.max(axis=0).tolist()]
        wv = scan.pose.apply(v) if scan.pose is not None else v
        out["worldBounds"] = [wv.min(axis=0).tolist(), wv.max(axis=0).tolist()]
    out["bounds"] = {k: [list(r) for r in rows] for k, rows in _bounds_of(scan).items()}
    return out


def local_cartesian(scan: Scan):
    f, e = scan.fields, scan.encodings
    if "cartesianX" in f:
        xyz = np.stack([decoded_values(f[a], e[a]) for a in ("cartesianX", "cartesianY", "cartesianZ")], axis=1)
        st = f.get("cartesianInvalidState")
    elif "sphericalRange" in f:
        r = decoded_values(f["sphericalRange"], e["sphericalRange"])
        az = decoded_values(f["sphericalAzimuth"], e["sphericalAzimuth"])
        el = decoded_values(f["sphericalElevation"], e["sphericalElevation"])
        xyz = np.stack([r * np.cos(el) * np.cos(az), r * np.cos(el) * np.sin(az), r * np.sin(el)], axis=1)
        st = f.get("sphericalInvalidState")
    else:
        return None, None
    valid = (np.asarray(st) == 0) if st is not None else np.ones(len(xyz), bool)
    return xyz, valid


# ---------------------------------------------------------------------------
# Fixtures
# ---------------------------------------------------------------------------
def _guid(rng: random.Random) -> str:
    return "{" + str(uuid.UUID(int=rng.getrandbits(128), version=4)).upper() + "}"


def _yaw_pose(degrees: float, t) -> Pose:
    h = math.radians(degrees) / 2
    return Pose((math.cos(h), 0.0, 0.0, math.sin(h)), tuple(float(v) for v in t))


def gridded_spherical(rows: int, columns: int, seed: int, float_angles: bool = False) -> Scan:
    """A panorama of a box-shaped room: rows are elevation from the top down,
    columns are azimuth; records are written column by column."""
    rng = np.random.default_rng(seed)
    n = rows * columns
    el_top, el_bottom = math.radians(80.0), math.radians(-60.0)
    r_idx = np.tile(np.arange(rows, dtype=np.int32), columns)
    c_idx = np.repeat(np.arange(columns, dtype=np.int32), rows)
    el_of_row = el_top - (np.arange(rows) + 0.5) * ((el_top - el_bottom) / rows)
    az_of_col = -math.pi + (np.arange(columns) + 0.5) * (2 * math.pi / columns)
    cos_el, sin_el = np.cos(el_of_row), np.sin(el_of_row)
    cos_az, sin_az = np.cos(az_of_col), np.sin(az_of_col)
    state = np.zeros(n, dtype=np.uint8)
    range_raw = np.zeros(n, dtype=np.int64)
    rgb = np.zeros((n, 3), dtype=np.uint8)
    inten = np.zeros(n, dtype=np.int16)
    half = np.array([7.5, 5.0, 2.5])
    centre = np.array([1.0, -0.5, 1.0])  # scanner position inside the room
    wall_rgb = np.array([[200, 60, 40], [40, 180, 70], [60, 80, 220]], dtype=np.float64)
    step = max(1, (1 << 21) // rows) * rows  # whole columns per step
    for s0 in range(0, n, step):
        sl = slice(s0, min(n, s0 + step))
        ce, se = cos_el[r_idx[sl]], sin_el[r_idx[sl]]
        d = np.stack([ce * cos_az[c_idx[sl]], ce * sin_az[c_idx[sl]], se], axis=1)
        with np.errstate(divide="ignore"):
            t = np.where(d > 0, (half - centre) / d, np.where(d < 0, (-half - centre) / d, np.inf))
        axis = np.argmin(t, axis=1)
        dist = t[np.arange(len(t)), axis]
        hit = centre + d * dist[:, None]
        st = np.zeros(len(dist), dtype=np.uint8)
        # A window in the +x wall gives no return; a few random cells drop out.
        window = (axis == 0) & (d[:, 0] > 0) & (np.abs(hit[:, 1]) < 1.5) & (hit[:, 2] > 0.0) & (hit[:, 2] < 1.8)
        st[window] = 2
        st[rng.random(len(st)) < 0.02] = 2
        st[(rng.random(len(st)) < 0.005) & (st == 0)] = 1
        state[sl] = st
        rr = np.rint(dist / 1e-4).astype(np.int64)
        rr[st != 0] = 0
        range_raw[sl] = rr
        shade = 0.55 + 0.45 * np.abs(d[np.arange(len(d)), axis])
        c = np.clip(np.rint(wall_rgb[axis] * shade[:, None]), 0, 255).astype(np.uint8)
        c[st == 2] = 0
        rgb[sl] = c
        i = np.clip(np.rint(4095 * shade * np.exp(-dist / 40.0)), 0, 4095).astype(np.int16)
        i[st == 2] = 0
        inten[sl] = i
    fields = {
        "sphericalRange": range_raw,
        "sphericalAzimuth": None,
        "sphericalElevation": None,
        "sphericalInvalidState": state,
        "rowIndex": r_idx,
        "columnIndex": c_idx,
        "intensity": inten,
        "colorRed": rgb[:, 0], "colorGreen": rgb[:, 1], "colorBlue": rgb[:, 2],
    }
    enc = {
        "sphericalRange": ("scaled", 0, (1 << 20) - 1, 1e-4, 0.0),
        "sphericalInvalidState": ("integer", 0, 2),
        "rowIndex": ("integer", 0, rows - 1),
        "columnIndex": ("integer", 0, columns - 1),
        "intensity": ("integer", 0, 4095),
        "colorRed": ("integer", 0, 255), "colorGreen": ("integer", 0, 255), "colorBlue": ("integer", 0, 255),
    }
    if float_angles:
        enc["sphericalAzimuth"] = ("float", "double")
        enc["sphericalElevation"] = ("float", "double")
        fields["sphericalAzimuth"] = az_of_col[c_idx]
        fields["sphericalElevation"] = el_of_row[r_idx]
    else:
        enc["sphericalAzimuth"] = ("scaled", -3141593, 3141593, 1e-6, 0.0)
        enc["sphericalElevation"] = ("scaled", -1570797, 1570797, 1e-6, 0.0)
        fields["sphericalAzimuth"] = np.rint(az_of_col / 1e-6).astype(np.int32)[c_idx]
        fields["sphericalElevation"] = np.rint(el_of_row / 1e-6).astype(np.int32)[r_idx]
    return Scan(name="Gridded Room", fields=fields, encodings=enc, guid=_guid(random.Random(seed)),
                pose=_yaw_pose(30.0, (10.0, -5.0, 1.5)),
                description="gridded spherical panorama, rows top down, columns by azimuth")


def surface_points(n: int, seed: int) -> np.ndarray:
    """Points on a bumpy closed surface about 2 m across."""
    rng = np.random.default_rng(seed)
    u = rng.random(n) * 2 * math.pi
    v = np.arccos(1 - 2 * rng.random(n))
    r = 1.0 + 0.15 * np.sin(3 * u) * np.sin(2 * v) + 0.05 * np.cos(7 * v)
    x = r * np.sin(v) * np.cos(u) * 1.1 + 0.3
    y = r * np.sin(v) * np.sin(u) * 0.9 - 1.2
    z = r * np.cos(v) * 0.8 + 2.0
    return np.stack([x, y, z], axis=1)


def cartesian_double(n: int, seed: int, name: str = "bunny") -> Scan:
    p = surface_points(n, seed)
    return Scan(name=name, guid=_guid(random.Random(seed)),
                fields={"cartesianX": p[:, 0], "cartesianY": p[:, 1], "cartesianZ": p[:, 2],
                        "cartesianInvalidState": np.zeros(n, np.int64)},
                encodings={"cartesianX": ("float", "double"), "cartesianY": ("float", "double"),
                           "cartesianZ": ("float", "double"), "cartesianInvalidState": ("integer", 0, 1)})


def cartesian_int32_color_intensity(n: int, seed: int, name: str = "bunny") -> Scan:
    p = surface_points(n, seed)
    raw = np.rint(p / 1e-6).astype(np.int64)
    rgb = np.clip(np.rint((p - p.min(axis=0)) / np.ptp(p, axis=0).clip(1e-9) * 255), 0, 255).astype(np.int64)
    inten = (np.rint((p[:, 2] - p[:, 2].min()) * 1500) % 4096).astype(np.int64)
    lo, hi = -(1 << 31), (1 << 31) - 1
    return Scan(name=name, guid=_guid(random.Random(seed)),
                fields={"cartesianX": raw[:, 0], "cartesianY": raw[:, 1], "cartesianZ": raw[:, 2],
                        "cartesianInvalidState": np.zeros(n, np.int64),
                        "colorRed": rgb[:, 0], "colorGreen": rgb[:, 1], "colorBlue": rgb[:, 2],
                        "intensity": inten},
                encodings={"cartesianX": ("scaled", lo, hi, 1e-6, 0.0), "cartesianY": ("scaled", lo, hi, 1e-6, 0.0),
                           "cartesianZ": ("scaled", lo, hi, 1e-6, 0.0), "cartesianInvalidState": ("integer", 0, 1),
                           "colorRed": ("integer", 0, 255), "colorGreen": ("integer", 0, 255),
                           "colorBlue": ("integer", 0, 255), "intensity": ("integer", 0, 4095)})


def odd_widths(n: int, seed: int) -> Scan:
    rng = np.random.default_rng(seed)
    i64 = np.iinfo(np.int64)
    x = rng.integers(-(1 << 26), 1 << 26, n)              # 27 bits
    y = rng.integers(-(1 << 32), 1 << 32, n)              # 33 bits
    z = rng.integers(i64.min, i64.max, n, endpoint=True)  # 64 bits
    z[:2] = [i64.min, i64.max]
    x[:2] = [-(1 << 26), (1 << 26) - 1]
    y[:2] = [-(1 << 32), (1 << 32) - 1]
    ret_count = rng.integers(1, 9, n)                     # 3 bits, minimum 1
    ret_index = rng.integers(0, 8, n)                     # 3 bits
    inten = rng.integers(-4096, 4096, n)                  # 13 bits, negative minimum
    ts = (rng.random(n) * 1000.0).astype(np.float32)
    ts_invalid = (rng.random(n) < 0.1).astype(np.int64)
    red = rng.integers(0, 256, n)
    return Scan(name="odd widths", guid=_guid(random.Random(seed)),
                fields={"cartesianX": x, "cartesianY": y, "cartesianZ": z,
                        "returnIndex": ret_index, "returnCount": ret_count, "intensity": inten,
                        "timeStamp": ts, "isTimeStampInvalid": ts_invalid, "colorRed": red,
                        "colorGreen": red.copy(), "colorBlue": red.copy()},
                encodings={"cartesianX": ("scaled", -(1 << 26), (1 << 26) - 1, 1e-5, 100.0),
                           "cartesianY": ("scaled", -(1 << 32), (1 << 32) - 1, 1e-6, -20.0),
                           "cartesianZ": ("scaled", int(i64.min), int(i64.max), 1e-18, 0.0),
                           "returnIndex": ("integer", 0, 7), "returnCount": ("integer", 1, 8),
                           "intensity": ("integer", -4096, 4095), "timeStamp": ("float", "single"),
                           "isTimeStampInvalid": ("integer", 0, 1), "colorRed": ("integer", 0, 255),
                           "colorGreen": ("integer", 0, 255), "colorBlue": ("integer", 0, 255)})


def small_cartesian(n: int, seed: int, name: str) -> Scan:
    return cartesian_double(n, seed, name)


def _binary_page(layout: Layout, scan: int, fraction: float = 0.5) -> int:
    start = logical_to_physical(layout.section_offsets[scan])
    end = logical_to_physical(layout.section_offsets[scan] + layout.section_lengths[scan])
    return int(start + (end - start) * fraction) // PAGE_SIZE


def _entity_bomb(text: str) -> str:
    ents = ['<!ENTITY a0 "lolololololololololol">']
    for i in range(1, 12):
        ents.append(f'<!ENTITY a{i} "' + f"&a{i - 1};" * 10 + '">')
    doctype = "<!DOCTYPE e57Root [\n" + "\n".join(ents) + "\n]>\n"
    head, rest = text.split("\n", 1)
    rest = rest.replace('<e57LibraryVersion type="String">', '<e57LibraryVersion type="String">&a11;', 1)
    return head + "\n" + doctype + rest


def _deep_nesting(text: str, depth: int = 200_000) -> str:
    inner = '<n type="Structure">' * depth + "</n>" * depth
    return text.replace("  <images2D", f'  <extra type="Structure">{inner}</extra>\n  <images2D', 1)


@dataclass
class Fixture:
    name: str
    help: str
    negative: bool = False
    xml_negative: bool = False


FIXTURES = [
    Fixture("gridded-spherical", "gridded spherical scan, colour, 12-bit intensity, invalid cells, a pose (--rows, --columns)"),
    Fixture("two-scans", 'two cartesian data3D, "North Station" (with a pose) and "../South/2"'),
    Fixture("cartesian-double", "double xyz + cartesianInvalidState, N points (--points)"),
    Fixture("cartesian-int32-color-intensity", "32-bit scaled xyz (1e-6), 8-bit RGB, 12-bit intensity, N points"),
    Fixture("odd-widths", "3, 13, 27, 33 and 64-bit fields and single floats over many packets"),
    Fixture("zero-bit-integer", "a legal Integer field with minimum == maximum (no bits stored)"),
    Fixture("bad-crc", "two scans; one page of the second scan's data has a wrong checksum", True),
    Fixture("truncated", "XML first, file cut in the middle of the binary section", True),
    Fixture("lying-packet-length", "a data packet claims 64 KiB, past its section and the file", True),
    Fixture("overlapping-buffers", "bytestream buffer lengths overrun their packet", True),
    Fixture("zero-bit-scaled", "a ScaledInteger with minimum == maximum", True),
    Fixture("too-wide-integer", "an Integer whose range needs 65 bits", True),
    Fixture("unknown-field", "a prototype naming a field that is not in the format", True),
    Fixture("record-count-too-large", "recordCount far larger than the file can hold", True),
    Fixture("entity-bomb", "an XML entity expansion bomb", True, True),
    Fixture("deep-nesting", "200,000 nested XML elements", True, True),
    Fixture("not-e57", "a file that is not E57 at all", True, True),
]

SCAN_ERROR = 100013
NOT_E57 = 100001


def build_fixture(name: str, out: str, points: Optional[int], seed: int, rows: int, columns: int,
                  float_angles: bool = False, values: Optional[bool] = None,
                  expect_values: bool = True) -> dict:
    """Writes one fixture and answers what a correct reader gives."""
    small = 1000 if points is None else points
    expect: dict = {"fixture": name, "error": None}
    scans: list[Scan] = []
    scan_errors: list[Optional[int]] = []
    kw: dict = {}
    if name == "gridded-spherical":
        scans = [gridded_spherical(rows, columns, seed, float_angles)]
        expect["grid"] = {"rows": rows, "columns": columns, "order": "column-major, row 0 at the top"}
    elif name == "two-scans":
        a = small_cartesian(small, seed, "North Station")
        a.pose = _yaw_pose(90.0, (100.0, 200.0, 5.0))
        b = cartesian_int32_color_intensity(small + small // 2, seed + 1, "../South/2")
        scans = [a, b]
    elif name == "cartesian-double":
        scans = [cartesian_double(10_000 if points is None else points, seed)]
    elif name == "cartesian-int32-color-intensity":
        scans = [cartesian_int32_color_intensity(10_000 if points is None else points, seed)]
    elif name == "odd-widths":
        scans = [odd_widths(2000 if points is None else points, seed)]
        kw["packet_records"] = [[337, 101, 512, 7]]
    elif name == "zero-bit-integer":
        sc = cartesian_double(small, seed, "zero bits")
        sc.fields["returnIndex"] = np.zeros(small, np.int64)
        sc.encodings["returnIndex"] = ("integer", 0, 0)
        sc.fields["returnCount"] = np.full(small, 1, np.int64)
        sc.encodings["returnCount"] = ("integer", 1, 1)
        scans = [sc]
        kw["packet_records"] = [[300]]
    elif name == "bad-crc":
        scans = [small_cartesian(small, seed, "good"), small_cartesian(small * 3, seed + 1, "damaged")]
        scan_errors = [None, SCAN_ERROR]
        kw["corrupt"] = Corruption(crc_pages_from_layout=lambda lay: [_binary_page(lay, 1)])
    elif name == "truncated":
        scans = [small_cartesian(small * 3, seed, "cut")]
        scan_errors = [SCAN_ERROR]
        kw["xml_first"] = True
        kw["corrupt"] = Corruption(truncate_from_layout=lambda lay: _binary_page(lay, 0) * PAGE_SIZE + 517)
    elif name == "lying-packet-length":
        scans = [small_cartesian(small, seed, "lying packet")]
        scan_errors = [SCAN_ERROR]
        kw["corrupt"] = Corruption(packet_length={(0, 0): 65536})
    elif name == "overlapping-buffers":
        scans = [small_cartesian(small, seed, "overlapping buffers")]
        scan_errors = [SCAN_ERROR]
        kw["packet_records"] = [[small // 4 + 1]]
        kw["corrupt"] = Corruption(buffer_length_delta={(0, 0, 0): 4000, (0, 1, 2): 9000})
    elif name == "zero-bit-scaled":
        sc = small_cartesian(small, seed, "zero-bit scaled")
        sc.fields["cartesianZ"] = np.zeros(small, np.int64)
        sc.encodings["cartesianZ"] = ("scaled", 0, 0, 0.001, 0.0)
        scans = [sc]
        scan_errors = [SCAN_ERROR]
    elif name == "too-wide-integer":
        sc = small_cartesian(small, seed, "too wide")
        sc.fields["intensity"] = np.arange(small, dtype=np.int64)
        sc.encodings["intensity"] = ("integer", -(1 << 64), (1 << 64) - 1)
        sc.check_encodings = False
        scans = [sc]
        scan_errors = [SCAN_ERROR]
    elif name == "unknown-field":
        sc = small_cartesian(small, seed, "unknown field")
        sc.fields["cartesianW"] = np.ones(small)
        sc.encodings["cartesianW"] = ("float", "double")
        sc.allow_unknown_fields = True
        scans = [sc]
        scan_errors = [SCAN_ERROR]
    elif name == "record-count-too-large":
        sc = small_cartesian(small, seed, "too many records")
        sc.record_count_in_xml = 1 << 50
        scans = [sc]
        scan_errors = [SCAN_ERROR]
    elif name in ("entity-bomb", "deep-nesting"):
        scans = [small_cartesian(100, seed, name)]
        scan_errors = [SCAN_ERROR]
        expect["error"] = SCAN_ERROR
        hook = _entity_bomb if name == "entity-bomb" else _deep_nesting
        kw["corrupt"] = Corruption(xml_hook=hook)
    elif name == "not-e57":
        rng = np.random.default_rng(seed)
        data = b"This is not an E57 file.\n" + rng.integers(0, 256, 4096 - 25, dtype=np.uint8).tobytes()
        with open(out, "wb") as fh:
            fh.write(data)
        expect["error"] = NOT_E57
        expect["scans"] = []
        return expect
    else:
        raise SystemExit(f"unknown fixture {name!r}; see --help")

    layout = write_e57(out, scans, **kw)
    if not scan_errors:
        scan_errors = [None] * len(scans)
    if expect["error"] is None and all(e is not None for e in scan_errors):
        expect["error"] = SCAN_ERROR
    expect["layout"] = {"xmlPhysicalOffset": logical_to_physical(layout.xml_offset),
                        "xmlLogicalLength": layout.xml_length,
                        "sectionPhysicalOffsets": [logical_to_physical(o) for o in layout.section_offsets],
                        "physicalLength": layout.physical_length()}
    expect["scans"] = []
    if not expect_values:
        return expect
    for sc, err in zip(scans, scan_errors):
        with_values = values if values is not None else sc.record_count() <= 5000
        expect["scans"].append(scan_expectation(sc, with_values, err))
    return expect


def main(argv=None) -> int:
    lines = "\n".join(f"  {f.name:34s}{f.help}" for f in FIXTURES)
    ap = argparse.ArgumentParser(
        description="Writes an E57 test fixture.",
        epilog="fixtures:\n" + lines, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("fixture", help="name of the fixture (list below)")
    ap.add_argument("out", help="E57 file to write")
    ap.add_argument("--points", type=int, default=None,
                    help="records per scan (default 10,000 for cartesian-double and cartesian-int32-color-intensity, "
                         "2,000 for odd-widths, 1,000 for the others)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--rows", type=int, default=40, help="gridded-spherical: rows (elevation)")
    ap.add_argument("--columns", type=int, default=60, help="gridded-spherical: columns (azimuth)")
    ap.add_argument("--float-angles", action="store_true",
                    help="gridded-spherical: azimuth and elevation as doubles instead of scaled integers")
    ap.add_argument("--expect", metavar="OUT.json", help="also write what a correct reader gives")
    ap.add_argument("--values", choices=("yes", "no"), default=None,
                    help="put every decoded value in the sidecar (default: for scans of at most 5,000 records)")
    a = ap.parse_args(argv)
    if a.fixture not in {f.name for f in FIXTURES}:
        ap.error(f"unknown fixture {a.fixture!r}")
    values = None if a.values is None else a.values == "yes"
    expect = build_fixture(a.fixture, a.out, a.points, a.seed, a.rows, a.columns, a.float_angles, values,
                           expect_values=a.expect is not None)
    if a.expect:
        with open(a.expect, "w") as fh:
            json.dump(expect, fh, separators=(",", ":"))
            fh.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
