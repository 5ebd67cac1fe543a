/*
 * Builds a complete file in memory from scans whose field values are already encoded as integer
 * codes. writeE57 packs each field into a byte stream with packBits, deals the streams out into
 * packets and appends the XML, working in logical offsets that ignore page checksums. Offsets
 * stored in the file are converted to physical ones as they are written. The file header comes
 * last, since it needs the final size and the position of the XML, and after that the bytes are
 * cut into pages and sealed.
 */
#pragma once
// A small E57 writer for the reader's tests: scans of bit-packed fields in
// data packets, the paged physical layer with its checksums and the XML
// section. The packets' buffers are cut at sizes that are no multiple of any
// value's size, so values straddle packets, and each stream is cut at its own
// pace, so the streams' record boundaries differ from packet to packet.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "E57TestSupport.h"

namespace e57test {

// minimum and maximum matter for the two integer types, where they set the bit width; scale and
// offset go into the XML and never change the codes.
struct WriterField {
  enum Type { Integer, ScaledInteger, Float32, Float64 };
  std::string name;
  Type type = Integer;
  int64_t minimum = 0;
  int64_t maximum = 0;
  double scale = 1.0;
  double offset = 0.0;
  // One code per record: value - minimum for integers, the IEEE bits for
  // floats.
  std::vector<uint64_t> codes;

  // The subtraction is unsigned, so even the full int64 range gives the right width of 64. A range
  // of -5 to 10 spans 15 and takes 4 bits; equal limits take 0 bits, and the field then stores
  // nothing.
  unsigned bits() const {
    if (type == Float32) return 32;
    if (type == Float64) return 64;
    return static_cast<unsigned>(std::bit_width(static_cast<uint64_t>(maximum) - static_cast<uint64_t>(minimum)));
  }
};

// records goes into the XML as it stands and is not compared with the number of codes, so the
// caller must keep the two in step.
struct WriterScan {
  std::string name;
  std::string guid;
  std::string extraXml;  // elements of the scan's structure (pose, bounds, ...)
  uint64_t records = 0;
  std::vector<WriterField> fields;
};

struct WriterOptions {
  size_t bufferBudget = 30011;  // bytes of buffers per data packet, shared by the streams
  bool emptyPackets = false;    // an empty packet and an index packet after every third data packet
  size_t pageSize = 1024;
};

// 17 significant digits are enough for a double to be read back exactly.
inline std::string formatDouble(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// Packs the codes lowest bit first with no gaps between them. Three-bit codes 5, 2, 7 add up to 5
// + 16 + 448 = 0x1D5 and give the bytes D5 01.
inline Bytes packBits(const WriterField& field) {
  const unsigned w = field.bits();
  Bytes out;
  out.reserve((field.codes.size() * w + 7) / 8 + 8);
  // Up to 7 bits can be waiting when a 64-bit code arrives, 71 in total, which a 64-bit
  // accumulator could not hold.
  unsigned __int128 acc = 0;
  unsigned accBits = 0;
  for (uint64_t code : field.codes) {
    if (w == 0) break;
    // Width 64 skips the mask because shifting a 64-bit value by 64 is undefined.
    acc |= static_cast<unsigned __int128>(w == 64 ? code : code & ((uint64_t{1} << w) - 1)) << accBits;
    accBits += w;
    while (accBits >= 8) {
      out.push_back(static_cast<uint8_t>(acc));
      acc >>= 8;
      accBits -= 8;
    }
  }
  // The last byte is filled up with zero bits.
  if (accBits > 0) out.push_back(static_cast<uint8_t>(acc));
  return out;
}

inline void appendLe(Bytes& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline Bytes writeE57(const std::vector<WriterScan>& scans, const WriterOptions& options = {}) {
  const size_t payload = options.pageSize - 4;
  // Every payload before this offset adds 4 checksum bytes. With 1024-byte pages, logical 1020
  // becomes 1024 and logical 2050 becomes 2058.
  auto physical = [&](uint64_t logical) { return logical / payload * options.pageSize + logical % payload; };
  // The first 48 bytes are kept free for the file header, which is filled in at the end.
  Bytes logical(48, 0);
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<e57Root type=\"Structure\" xmlns=\"http://www.astm.org/COMMIT/E57/2010-e57-v1.0\" xmlns:ext=\"urn:example\">\n"
      "<formatName type=\"String\"><![CDATA[ASTM E57 3D Imaging Data File]]></formatName>\n"
      "<guid type=\"String\"><![CDATA[{F11E0000-0000-0000-0000-000000000001}]]></guid>\n"
      "<versionMajor type=\"Integer\">1</versionMajor>\n<versionMinor type=\"Integer\">0</versionMinor>\n"
      "<data3D type=\"Vector\" allowHeterogeneousChildren=\"1\">\n";
  for (const WriterScan& scan : scans) {
    while (logical.size() % 4 != 0) logical.push_back(0);
    // The section's 32-byte header is reserved here and completed after its packets, when its
    // length is known.
    const uint64_t section = logical.size();
    logical.resize(logical.size() + 32, 0);
    const uint64_t data = logical.size();
    std::vector<Bytes> streams;
    uint64_t totalBits = 0;
    for (const WriterField& f : scan.fields) {
      streams.push_back(packBits(f));
      totalBits += f.bits();
    }
    std::vector<size_t> taken(streams.size(), 0);
    // Runs until every stream is used up. Zero-width fields have empty streams and never keep it
    // going.
    for (size_t packet = 0;; ++packet) {
      bool more = false;
      for (size_t s = 0; s < streams.size(); ++s) more |= taken[s] < streams[s].size();
      if (!more) break;
      std::vector<size_t> lengths(streams.size(), 0);
      for (size_t s = 0; s < streams.size(); ++s) {
        if (scan.fields[s].bits() == 0) continue;
        // Shares follow the bit widths: 64 and 32 bits split 30011 into 20007 and 10003. The
        // minimum of 1 byte makes sure a narrow stream still advances.
        size_t share = std::max<size_t>(1, options.bufferBudget * scan.fields[s].bits() / totalBits);
        // At most a third is taken off, so a share never falls to zero.
        share -= (packet * 131 + s * 17) % (share / 3 + 1);  // each stream at its own pace
        lengths[s] = std::min(share, streams[s].size() - taken[s]);
      }
      const size_t start = logical.size();
      logical.push_back(1);
      logical.push_back(0);
      appendLe(logical, 0, 2);  // length, below
      appendLe(logical, streams.size(), 2);
      for (size_t len : lengths) appendLe(logical, len, 2);
      for (size_t s = 0; s < streams.size(); ++s) {
        logical.insert(logical.end(), streams[s].begin() + static_cast<long>(taken[s]),
                       streams[s].begin() + static_cast<long>(taken[s] + lengths[s]));
        taken[s] += lengths[s];
      }
      while ((logical.size() - start) % 4 != 0) logical.push_back(0);
      // The length is stored less one in 16 bits, so a packet may take up to 65536 bytes;
      // bufferBudget has to leave room for the packet header and padding.
      const size_t length = logical.size() - start - 1;
      logical[start + 2] = static_cast<uint8_t>(length);
      logical[start + 3] = static_cast<uint8_t>(length >> 8);
      if (options.emptyPackets && packet % 3 == 2) {
        // An empty packet of 8 bytes, then an index packet of one entry.
        logical.push_back(2);
        logical.push_back(0);
        appendLe(logical, 7, 2);
        appendLe(logical, 0, 4);
        logical.push_back(0);
        logical.push_back(0);
        appendLe(logical, 16 + 16 - 1, 2);
        appendLe(logical, 1, 2);
        logical.resize(logical.size() + 10, 0);
        appendLe(logical, 0, 8);
        appendLe(logical, physical(data), 8);
      }
    }
    logical[section] = 1;
    Bytes head;
    // The length covers the section header as well as its packets, and the data offset is
    // physical.
    appendLe(head, logical.size() - section, 8);
    appendLe(head, physical(data), 8);
    appendLe(head, 0, 8);
    std::memcpy(logical.data() + section + 8, head.data(), head.size());

    xml += "<vectorChild type=\"Structure\">\n<guid type=\"String\"><![CDATA[" + scan.guid +
           "]]></guid>\n<name type=\"String\"><![CDATA[" + scan.name + "]]></name>\n" + scan.extraXml +
           "<points type=\"CompressedVector\" fileOffset=\"" + std::to_string(physical(section)) + "\" recordCount=\"" +
           std::to_string(scan.records) + "\">\n<prototype type=\"Structure\">\n";
    for (const WriterField& f : scan.fields) {
      xml += "<" + f.name;
      switch (f.type) {
        case WriterField::Integer:
          xml += " type=\"Integer\" minimum=\"" + std::to_string(f.minimum) + "\" maximum=\"" +
                 std::to_string(f.maximum) + "\"";
          break;
        case WriterField::ScaledInteger:
          xml += " type=\"ScaledInteger\" minimum=\"" + std::to_string(f.minimum) + "\" maximum=\"" +
                 std::to_string(f.maximum) + "\" scale=\"" + formatDouble(f.scale) + "\" offset=\"" +
                 formatDouble(f.offset) + "\"";
          break;
        case WriterField::Float32: xml += " type=\"Float\" precision=\"single\""; break;
        case WriterField::Float64: xml += " type=\"Float\""; break;
      }
      xml += "/>\n";
    }
    xml += "</prototype>\n<codecs type=\"Vector\" allowHeterogeneousChildren=\"1\"/>\n</points>\n</vectorChild>\n";
  }
  xml += "</data3D>\n</e57Root>\n";
  const uint64_t xmlAt = logical.size();
  logical.insert(logical.end(), xml.begin(), xml.end());
  // Zeros fill the last page, but the header below gives the XML's true length without them.
  logical.resize((logical.size() + payload - 1) / payload * payload, 0);
  const size_t pages = logical.size() / payload;
  Bytes file(pages * options.pageSize, 0);
  std::memcpy(file.data(), "ASTM-E57", 8);
  Bytes head;
  appendLe(head, 1, 4);
  appendLe(head, 0, 4);
  appendLe(head, file.size(), 8);
  appendLe(head, physical(xmlAt), 8);
  appendLe(head, xml.size(), 8);
  appendLe(head, options.pageSize, 8);
  // The header must be in place before the pages are cut, because the first page's checksum covers
  // it.
  std::memcpy(logical.data() + 8, head.data(), head.size());
  std::memcpy(logical.data(), "ASTM-E57", 8);
  for (size_t p = 0; p < pages; ++p) {
    std::memcpy(file.data() + p * options.pageSize, logical.data() + p * payload, payload);
    // The sum covers the payload alone and is stored highest byte first, unlike the little-endian
    // numbers elsewhere in the file.
    const uint32_t crc = crc32c(file.data() + p * options.pageSize, payload);
    for (int i = 0; i < 4; ++i)
      file[p * options.pageSize + payload + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  }
  return file;
}

}  // namespace e57test
