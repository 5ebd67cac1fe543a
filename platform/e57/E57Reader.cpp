/*
 * Turns an E57 file into batches of decoded points in three stages. Opening loads the XML section
 * and then validates each scan's binary section, recording damage per scan so that the others stay
 * readable. A walk over packet headers locates the byte and bit where a range of records begins in
 * each stream, or picks the boundaries between ranges. Decoding then moves one cursor per stream
 * from packet to packet and converts the raw bits into the batch's arrays. The record readers
 * borrow the opened file and its layouts, so the E57Reader must outlive them.
 */
#include "platform/e57/E57Reader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/common/QvUtf8.h"
#include "platform/e57/E57BitUnpacker.h"
#include "platform/e57/E57Description.h"
#include "platform/e57/E57Paged.h"

namespace Korveth::Nexmora::E57 {

const char* describe(E57Status status) noexcept {
  switch (status) {
    case E57Status::Ok: return "ok";
    case E57Status::NotE57: return "not an E57 file";
    case E57Status::BadChecksum: return "bad checksum";
    case E57Status::Truncated: return "truncated file";
    case E57Status::BadXml: return "bad XML section";
    case E57Status::BadStructure: return "bad E57 structure";
    case E57Status::Unsupported: return "unsupported E57 content";
    case E57Status::OutOfMemory: return "out of memory";
    case E57Status::IoError: return "read error";
  }
  // Reached for a value outside the enumeration, such as an integer cast to E57Status; without a
  // default label the compiler can still warn about a missing case.
  return "unknown status";
}

namespace {

using namespace detail;

constexpr uint64_t kSectionHeaderSize = 32;
constexpr uint8_t kCompressedVectorSection = 1;
constexpr uint8_t kIndexPacket = 0;
constexpr uint8_t kDataPacket = 1;
constexpr uint8_t kEmptyPacket = 2;
// Covers the type, the length and the stream count. The table of buffer lengths, two bytes per
// stream, follows and is added separately: 3 streams give a header of 6 + 6 = 12 bytes.
constexpr uint64_t kDataPacketHeaderSize = 6;
// Records decoded per stream before the next stream takes its turn, so that
// the streams advance together through the block cache.
constexpr size_t kChunkRecords = 4096;
constexpr unsigned kMaxCacheSlots = 9;

// One packet of a compressed vector's section, its header checked against
// the section and the prototype.
struct Packet {
  uint8_t type = 0;
  uint64_t at = 0;                      // logical offset
  uint64_t length = 0;                  // logical length
  // One entry per stream of the prototype, decoded or not, in prototype order. Empty for index and
  // empty packets.
  std::vector<uint16_t> bufferLengths;  // data packets
  uint64_t buffersAt = 0;               // the first buffer's logical offset
};

// Reads and checks the packet at `at`; `fetch(logical, destination, size)`
// reads checked logical bytes.
template <typename Fetch>
E57Status readPacket(Fetch&& fetch, uint64_t at, const ScanLayout& layout, Packet& packet,
                     std::vector<uint8_t>& scratch) {
  // Subtracting after the first comparison keeps the test from wrapping around, which at + 4 could
  // do near the top of the 64-bit range.
  if (at > layout.sectionEnd || layout.sectionEnd - at < 4) return E57Status::BadStructure;
  uint8_t head[kDataPacketHeaderSize];
  if (E57Status s = fetch(at, head, 4); s != E57Status::Ok) return s;
  packet.type = head[0];
  packet.at = at;
  // The file stores the length minus one, so 0xFFFF means 65536 bytes. The result is at least 1,
  // which guarantees that the loops stepping by packet.length move forward.
  packet.length = uint64_t{loadLe16(head + 2)} + 1;
  if (packet.length > layout.sectionEnd - at) return E57Status::BadStructure;
  // The callers reuse one Packet, so lengths left from an earlier data packet must go before the
  // early return below.
  packet.bufferLengths.clear();
  if (packet.type == kIndexPacket || packet.type == kEmptyPacket) return E57Status::Ok;
  // The length test has to come before the next fetch: it proves that the two bytes of the stream
  // count belong to this packet and so lie inside the section.
  if (packet.type != kDataPacket || packet.length < kDataPacketHeaderSize) return E57Status::BadStructure;
  if (E57Status s = fetch(at + 4, head + 4, 2); s != E57Status::Ok) return s;
  const size_t streams = loadLe16(head + 4);
  // Callers index bufferLengths by prototype stream without a bounds check and rely on this
  // equality.
  if (streams != layout.streams.size()) return E57Status::BadStructure;
  const uint64_t headerSize = kDataPacketHeaderSize + 2 * uint64_t{streams};
  if (headerSize > packet.length) return E57Status::BadStructure;
  scratch.resize(2 * streams);
  if (E57Status s = fetch(at + kDataPacketHeaderSize, scratch.data(), scratch.size()); s != E57Status::Ok) return s;
  packet.bufferLengths.resize(streams);
  // Starts at the header so the sum is the whole space used: a 12-byte header with buffers of 100,
  // 200 and 50 bytes needs a packet of at least 362 bytes. Slack after the last buffer is
  // accepted.
  uint64_t total = headerSize;
  for (size_t i = 0; i < streams; ++i) {
    packet.bufferLengths[i] = loadLe16(scratch.data() + 2 * i);
    total += packet.bufferLengths[i];
  }
  // The buffers follow the header one after the other: together they must
  // fit the packet, or they would overlap the next one.
  if (total > packet.length) return E57Status::BadStructure;
  packet.buffersAt = at + headerSize;
  return E57Status::Ok;
}

// Where one decoded stream stands in the section.
struct Cursor {
  // Index into ScanLayout::streams, not into cursors_; the two differ once a stream is skipped.
  size_t stream = 0;
  uint64_t packetAt = 0;  // its current data packet
  uint64_t packetLength = 0;
  uint64_t bufferAt = 0;   // the first byte of its buffer not used up
  uint64_t remaining = 0;  // bytes of the buffer left
  // A placeholder that start() replaces when it places the cursor. Its bit position lives on
  // between calls, because a stream's bits run on from one packet's buffer into the next.
  BitUnpacker unpacker{1, 0};
};

// Each decoded stream has its own place in the section, since a packet may carry more records of
// one stream than of another. The cursors share one block cache, one raw buffer and one packet, so
// a reader serves one thread at a time. start() must succeed before read() is called.
class RecordReader final : public E57RecordReader {
 public:
  RecordReader(const PagedFile& file, const ScanLayout& layout, const E57ScanInfo& info, uint64_t begin, uint64_t end)
      : file_(file),
        layout_(layout),
        info_(info),
        end_(end),
        next_(begin),
        begin_(begin),
        cache_(file, kMaxCacheSlots) {}

  E57Status start();

  size_t read(E57PointBatch& batch, size_t maxRecords) override;
  E57Status status() const noexcept override { return status_; }
  uint64_t recordsRead() const noexcept override { return next_ - begin_; }
  // Sums the header walk done by start() and the reads made through the cache while decoding, so a
  // page fetched by both counts twice.
  uint64_t bytesRead() const noexcept override { return headerBytes_ + cache_.bytesRead(); }

 private:
  E57Status unpack(Cursor& cursor, uint64_t* raw, size_t count);
  E57Status nextBuffer(Cursor& cursor);
  // The status sticks: read() returns 0 at once after a failure, as the cursors may have stopped
  // at different records.
  void fail(E57Status status) { status_ = status; }

  const PagedFile& file_;
  const ScanLayout& layout_;
  const E57ScanInfo& info_;
  uint64_t end_;
  uint64_t next_;
  uint64_t begin_;
  BlockCache cache_;
  std::vector<Cursor> cursors_;
  // Holds one chunk of one stream at a time, as undecoded bit patterns, and is overwritten by the
  // next stream.
  std::vector<uint64_t> raw_;
  std::vector<uint8_t> scratch_;
  Packet packet_;
  E57Status status_ = E57Status::Ok;
  uint64_t headerBytes_ = 0;
};

// The array of the batch that a known field's values go to.
std::vector<double>* doubleArray(E57PointBatch& b, int field) {
  switch (field) {
    case 0: return &b.cartesianX;
    case 1: return &b.cartesianY;
    case 2: return &b.cartesianZ;
    case 4: return &b.sphericalRange;
    case 5: return &b.sphericalAzimuth;
    case 6: return &b.sphericalElevation;
    case 8: return &b.intensity;
    case 10: return &b.colorRed;
    case 11: return &b.colorGreen;
    case 12: return &b.colorBlue;
    case 16: return &b.timeStamp;
    default: return nullptr;
  }
}
std::vector<uint8_t>* byteArray(E57PointBatch& b, int field) {
  switch (field) {
    case 3: return &b.cartesianInvalidState;
    case 7: return &b.sphericalInvalidState;
    case 9: return &b.isIntensityInvalid;
    case 13: return &b.isColorInvalid;
    case 17: return &b.isTimeStampInvalid;
    default: return nullptr;
  }
}
std::vector<int64_t>* int64Array(E57PointBatch& b, int field) {
  switch (field) {
    case 14: return &b.rowIndex;
    case 15: return &b.columnIndex;
    case 18: return &b.returnIndex;
    case 19: return &b.returnCount;
    default: return nullptr;
  }
}

// Gives every array of the batch `count` values when the scan has its field,
// none otherwise.
void sizeBatch(E57PointBatch& batch, uint32_t fields, size_t count) {
  for (int f = 0; f < kKnownFieldCount; ++f) {
    const size_t n = (fields & (1u << f)) != 0 ? count : 0;
    switch (kKnownFields[f].kind) {
      case OutputKind::Double: doubleArray(batch, f)->resize(n); break;
      case OutputKind::Byte: byteArray(batch, f)->resize(n); break;
      case OutputKind::Int64: int64Array(batch, f)->resize(n); break;
    }
  }
}

// Needs sizeBatch() to have run for at least offset + count records, as it writes straight through
// data(). The offset counts records within the batch, not within the scan.
void storeValues(E57PointBatch& batch, const StreamSpec& spec, const uint64_t* raw, size_t offset, size_t count) {
  switch (kKnownFields[spec.field].kind) {
    case OutputKind::Double: convertValues(spec, raw, count, doubleArray(batch, spec.field)->data() + offset); break;
    case OutputKind::Byte: convertValues(spec, raw, count, byteArray(batch, spec.field)->data() + offset); break;
    case OutputKind::Int64: convertValues(spec, raw, count, int64Array(batch, spec.field)->data() + offset); break;
  }
}

// Walks the data packets of a section from its first one, reading the pages
// of their headers only (a page at a time, so that many small packets in one
// page cost one read). `visit(packet)` answers false to stop.
template <typename Visit>
E57Status walkPackets(const PagedFile& file, const ScanLayout& layout, uint64_t& bytesRead, Visit&& visit) {
  // A cache local to the walk keeps the const splitRecords() free of shared mutable state.
  BlockCache pages(file, 2, file.pageSize());
  std::vector<uint8_t> scratch;
  auto fetch = [&](uint64_t logical, void* destination, size_t size) { return pages.copy(logical, destination, size); };
  Packet packet;
  E57Status status = E57Status::Ok;
  for (uint64_t at = layout.dataLogical; at < layout.sectionEnd; at += packet.length) {
    status = readPacket(fetch, at, layout, packet, scratch);
    // A visitor that answers false leaves the status Ok, so the caller has to tell an early stop
    // from a section that ran out; start() does so by counting placed cursors.
    if (status != E57Status::Ok || (packet.type == kDataPacket && !visit(packet))) break;
  }
  bytesRead += pages.bytesRead();
  return status;
}

E57Status RecordReader::start() {
  // An empty range needs no cursors or buffer: read() returns before touching either when no
  // records are left.
  if (next_ == end_) return E57Status::Ok;
  for (size_t i = 0; i < layout_.streams.size(); ++i) {
    const StreamSpec& spec = layout_.streams[i];
    // Streams without a known field are never unpacked, and streams of no bits have no bytes to
    // find; read() fills in the latter. The cursors end up in ascending stream order, which the
    // walk below depends on.
    if (spec.field < 0 || spec.bits == 0) continue;
    Cursor cursor;
    cursor.stream = i;
    cursors_.push_back(std::move(cursor));
  }
  raw_.assign(kChunkRecords, 0);
  if (cursors_.empty()) return E57Status::Ok;
  // Each stream's first value lies at bit begin * bits of its bytestream, in
  // the packet whose buffer for that stream covers that byte.
  std::vector<uint64_t> streamBytes(cursors_.size(), 0);
  // Marks the cursors already placed, so that later packets do not move them while the walk goes
  // on for the other streams.
  std::vector<uint8_t> found(cursors_.size(), 0);
  size_t placed = 0;
  E57Status s = walkPackets(file_, layout_, headerBytes_, [&](const Packet& packet) {
    uint64_t bufferAt = packet.buffersAt;
    size_t c = 0;
    for (size_t i = 0; i < packet.bufferLengths.size(); ++i) {
      const uint64_t length = packet.bufferLengths[i];
      // Cursors and buffers are matched in a single pass, as both are in stream order. Buffers of
      // skipped streams still advance bufferAt, or the later buffers would be located wrongly.
      if (c < cursors_.size() && cursors_[c].stream == i) {
        Cursor& cursor = cursors_[c];
        const unsigned bits = layout_.streams[i].bits;
        // The product is taken in 128 bits because a large record number times the bit width can
        // exceed 64. For record 1001 at 12 bits it is 12012, which is byte 1501 and bit 4.
        const unsigned __int128 startBit = static_cast<unsigned __int128>(begin_) * bits;
        const uint64_t startByte = static_cast<uint64_t>(startBit / 8);
        // The strict comparison passes over empty buffers and a buffer ending exactly at the start
        // byte. Until a cursor is found streamBytes[c] is at most startByte, so the subtraction
        // for skip cannot wrap: with 1400 bytes in earlier packets and start byte 1501, skip is
        // 101.
        if (found[c] == 0 && streamBytes[c] + length > startByte) {
          found[c] = 1;
          const uint64_t skip = startByte - streamBytes[c];
          cursor.packetAt = packet.at;
          cursor.packetLength = packet.length;
          cursor.bufferAt = bufferAt + skip;
          cursor.remaining = length - skip;
          cursor.unpacker = BitUnpacker(bits, static_cast<unsigned>(startBit % 8));
          ++placed;
        }
        streamBytes[c] += length;
        ++c;
      }
      bufferAt += length;
    }
    // Stops the walk once every cursor has its place; headers after that point are checked later,
    // as nextBuffer() reaches them.
    return placed < cursors_.size();
  });
  if (s != E57Status::Ok) return s;
  // A stream whose bytestream ends before the range's first record.
  if (placed < cursors_.size()) return E57Status::BadStructure;
  return E57Status::Ok;
}

// Moves one cursor to the next data packet that holds bytes for its stream. Each cursor rereads
// the headers on its own way through the section, via the shared cache, and leaves the other
// cursors where they are.
E57Status RecordReader::nextBuffer(Cursor& cursor) {
  auto fetch = [this](uint64_t logical, void* destination, size_t size) {
    return cache_.copy(logical, destination, size);
  };
  for (uint64_t at = cursor.packetAt + cursor.packetLength; at < layout_.sectionEnd; at += packet_.length) {
    if (E57Status s = readPacket(fetch, at, layout_, packet_, scratch_); s != E57Status::Ok) return s;
    if (packet_.type != kDataPacket) continue;
    // Recorded even when this packet's buffer turns out to be empty, so the cursor's packet is
    // always the last data packet examined.
    cursor.packetAt = at;
    cursor.packetLength = packet_.length;
    const uint16_t length = packet_.bufferLengths[cursor.stream];
    if (length == 0) continue;
    uint64_t bufferAt = packet_.buffersAt;
    // Buffers lie in stream order without gaps, so with lengths 100, 200 and 50 the buffer of
    // stream 2 starts 300 bytes after buffersAt.
    for (size_t i = 0; i < cursor.stream; ++i) bufferAt += packet_.bufferLengths[i];
    cursor.bufferAt = bufferAt;
    cursor.remaining = length;
    return E57Status::Ok;
  }
  // The bytestream ends before the records the section claims.
  return E57Status::BadStructure;
}

// Fills `raw` with exactly `count` values or fails. One call can cross several cache blocks and
// packets, each turn of the loop taking what one contiguous view offers.
E57Status RecordReader::unpack(Cursor& cursor, uint64_t* raw, size_t count) {
  size_t got = 0;
  while (got < count) {
    if (cursor.remaining == 0)
      if (E57Status s = nextBuffer(cursor); s != E57Status::Ok) return s;
    const uint8_t* data = nullptr;
    size_t available = 0;
    if (E57Status s = cache_.view(cursor.bufferAt, data, available); s != E57Status::Ok) return s;
    // The view may reach beyond this stream's buffer; without the limit, bytes of the next stream
    // or packet would be decoded as values of this one.
    available = static_cast<size_t>(std::min<uint64_t>(available, cursor.remaining));
    size_t consumed = 0;
    got += cursor.unpacker.unpack(data, available, raw + got, count - got, consumed);
    cursor.bufferAt += consumed;
    cursor.remaining -= consumed;
  }
  return E57Status::Ok;
}

size_t RecordReader::read(E57PointBatch& batch, size_t maxRecords) {
  // The count stays 0 until every stream has been decoded, so a failure never presents a partly
  // filled batch as records.
  batch.count = 0;
  if (status_ != E57Status::Ok) return 0;
  // Compared in 64 bits before narrowing, so a long remaining range is not cut down where size_t
  // is smaller.
  const size_t n = static_cast<size_t>(std::min<uint64_t>(maxRecords, end_ - next_));
  try {
    sizeBatch(batch, info_.fields, n);
  } catch (const std::bad_alloc&) {
    fail(E57Status::OutOfMemory);
    return 0;
  }
  if (n == 0) return 0;
  // Works chunk by chunk, each stream in turn: 10000 records are decoded as 4096, 4096 and 1808.
  for (size_t done = 0; done < n; done += kChunkRecords) {
    const size_t m = std::min(kChunkRecords, n - done);
    for (Cursor& cursor : cursors_) {
      if (E57Status s = unpack(cursor, raw_.data(), m); s != E57Status::Ok) {
        fail(s);
        sizeBatch(batch, info_.fields, 0);
        return 0;
      }
      storeValues(batch, layout_.streams[cursor.stream], raw_.data(), done, m);
    }
  }
  // Fields of no bits hold their minimum in every record.
  std::fill(raw_.begin(), raw_.end(), 0);
  for (const StreamSpec& spec : layout_.streams) {
    if (spec.field < 0 || spec.bits != 0) continue;
    for (size_t done = 0; done < n; done += kChunkRecords)
      storeValues(batch, spec, raw_.data(), done, std::min(kChunkRecords, n - done));
  }
  // Advances only after the whole batch succeeded, which keeps recordsRead() from counting records
  // the caller never received.
  next_ += n;
  batch.count = n;
  return n;
}

// After open() the file and the descriptions are not changed, and record readers hold references
// into both. The layouts and the scans are indexed by the same scan number.
class Reader final : public E57Reader {
 public:
  E57Status open(std::unique_ptr<ByteSource> source);

  const std::string& getGuid() const noexcept override { return description_.guid; }
  uint64_t getFileSize() const noexcept override { return file_.physicalSize(); }
  const std::vector<E57ScanInfo>& getScans() const noexcept override { return description_.scans; }
  std::vector<uint64_t> splitRecords(size_t scan, unsigned maxRanges, E57Status& status) const override;
  std::unique_ptr<E57RecordReader> openRecords(size_t scan, uint64_t begin, uint64_t end,
                                               E57Status& status) const override;

 private:
  E57Status checkSection(ScanLayout& layout) const;

  PagedFile file_;
  Description description_;
};

E57Status Reader::open(std::unique_ptr<ByteSource> source) {
  if (E57Status s = file_.open(std::move(source)); s != E57Status::Ok) return s;
  const FileHeader& header = file_.header();
  uint64_t xmlAt = 0;
  if (!file_.toLogical(header.xmlPhysicalOffset, xmlAt)) return E57Status::BadStructure;
  // Written as a subtraction so that a huge length cannot wrap past the end. It also bounds the
  // allocation below by the size of the file.
  if (header.xmlLogicalLength > file_.logicalSize() - xmlAt) return E57Status::BadStructure;
  std::string xml;
  std::vector<uint8_t> scratch;
  try {
    xml.resize(static_cast<size_t>(header.xmlLogicalLength));
    if (E57Status s = file_.readLogical(xmlAt, xml.data(), xml.size(), scratch); s != E57Status::Ok) return s;
    if (E57Status s = describeXml(xml, description_); s != E57Status::Ok) return s;
  } catch (const std::bad_alloc&) {
    return E57Status::OutOfMemory;
  }
  for (ScanLayout& layout : description_.layouts)
    if (layout.status == E57Status::Ok) layout.status = checkSection(layout);
  return E57Status::Ok;
}

// Turns the section's physical offsets into the logical range that the packet walks use, and sets
// sectionLogical, sectionEnd and dataLogical. The header's own fields are read only after the
// space for a whole header is confirmed.
E57Status Reader::checkSection(ScanLayout& layout) const {
  if (!file_.toLogical(layout.sectionPhysical, layout.sectionLogical)) return E57Status::BadStructure;
  if (file_.logicalSize() - layout.sectionLogical < kSectionHeaderSize) return E57Status::BadStructure;
  uint8_t head[kSectionHeaderSize];
  std::vector<uint8_t> scratch;
  if (E57Status s = file_.readLogical(layout.sectionLogical, head, sizeof head, scratch); s != E57Status::Ok) return s;
  if (head[0] != kCompressedVectorSection) return E57Status::BadStructure;
  const uint64_t length = loadLe64(head + 8);
  const uint64_t dataPhysical = loadLe64(head + 16);
  if (length < kSectionHeaderSize || length > file_.logicalSize() - layout.sectionLogical)
    return E57Status::BadStructure;
  layout.sectionEnd = layout.sectionLogical + length;
  if (layout.recordCount == 0) {
    // An empty data range makes a packet walk end at once. The data offset in the header is not
    // examined for a scan of no records.
    layout.dataLogical = layout.sectionEnd;
    return E57Status::Ok;
  }
  if (!file_.toLogical(dataPhysical, layout.dataLogical) ||
      layout.dataLogical < layout.sectionLogical + kSectionHeaderSize || layout.dataLogical >= layout.sectionEnd)
    return E57Status::BadStructure;
  // Every record takes its bits in each stream: a count the section cannot
  // hold is refused before anything is sized by it.
  const unsigned __int128 capacityBits = static_cast<unsigned __int128>(layout.sectionEnd - layout.dataLogical) * 8;
  unsigned recordBits = 0;
  for (const StreamSpec& spec : layout.streams) {
    if (static_cast<unsigned __int128>(layout.recordCount) * spec.bits > capacityBits) return E57Status::BadStructure;
    recordBits += spec.bits;
  }
  // Records of no bits at all (every field a constant) would let a small
  // file claim any number of identical points: such a scan is refused.
  if (recordBits == 0) return E57Status::BadStructure;
  return E57Status::Ok;
}

// Boundaries follow the packets, so the ranges are only roughly equal and there may be fewer than
// asked for. The header walk is skipped when one range is requested or when no stream is decoded.
std::vector<uint64_t> Reader::splitRecords(size_t scan, unsigned maxRanges, E57Status& status) const {
  std::vector<uint64_t> bounds;
  if (scan >= description_.layouts.size()) {
    status = E57Status::BadStructure;
    return bounds;
  }
  const ScanLayout& layout = description_.layouts[scan];
  if (layout.status != E57Status::Ok) {
    status = layout.status;
    return bounds;
  }
  status = E57Status::Ok;
  const uint64_t records = layout.recordCount;
  bounds.push_back(0);
  if (records == 0) return bounds;
  // Treats a request for 0 ranges as 1, and never asks for more ranges than there are records.
  const uint64_t ranges = std::clamp<uint64_t>(maxRanges, 1, records);
  uint64_t target = 1;  // the next boundary sought: target * records / ranges
  auto wanted = [&] { return static_cast<uint64_t>(static_cast<unsigned __int128>(target) * records / ranges); };
  // A range may start after any data packet: at the first record that some
  // decoded stream has not completed by the end of that packet.
  std::vector<uint64_t> streamBytes(layout.streams.size(), 0);
  bool decodes = false;
  for (const StreamSpec& spec : layout.streams) decodes |= spec.field >= 0 && spec.bits > 0;
  uint64_t headerBytes = 0;
  if (decodes && ranges > 1) {
    E57Status s = walkPackets(file_, layout, headerBytes, [&](const Packet& packet) {
      uint64_t complete = records;
      for (size_t i = 0; i < layout.streams.size(); ++i) {
        streamBytes[i] += packet.bufferLengths[i];
        const StreamSpec& spec = layout.streams[i];
        if (spec.field < 0 || spec.bits == 0) continue;
        // Whole records finished in the slowest decoded stream: 100 bytes at 12 bits complete 66
        // records. The cap at the record count keeps padding at the end of a stream from counting
        // as records.
        complete = std::min<uint64_t>(complete, streamBytes[i] * 8 / spec.bits);
      }
      // One packet can pass several targets, which then yield a single boundary. With 1000 records
      // and 4 ranges the targets are 250, 500 and 750; packets completing 300, 600 and 900 records
      // give 0, 300, 600, 900, 1000.
      while (target < ranges && wanted() <= complete) {
        if (complete > bounds.back() && complete < records) bounds.push_back(complete);
        ++target;
      }
      return true;  // every header is checked before the ranges are handed out
    });
    if (s != E57Status::Ok) {
      status = s;
      return {};
    }
  } else if (!decodes) {
    // With every known field constant there are no bytes to align with, so the records are divided
    // by arithmetic alone.
    for (; target < ranges; ++target)
      if (wanted() > bounds.back()) bounds.push_back(wanted());
  }
  bounds.push_back(records);
  return bounds;
}

std::unique_ptr<E57RecordReader> Reader::openRecords(size_t scan, uint64_t begin, uint64_t end,
                                                     E57Status& status) const {
  if (scan >= description_.layouts.size()) {
    status = E57Status::BadStructure;
    return nullptr;
  }
  const ScanLayout& layout = description_.layouts[scan];
  if (layout.status != E57Status::Ok) {
    status = layout.status;
    return nullptr;
  }
  // An empty range is accepted and gives a reader whose first read() returns 0 with status Ok.
  if (begin > end || end > layout.recordCount) {
    status = E57Status::BadStructure;
    return nullptr;
  }
  try {
    auto reader = std::make_unique<RecordReader>(file_, layout, description_.scans[scan], begin, end);
    // The reader is handed out only once its cursors are placed, so damage in the headers up to
    // the start of the range shows up here and not in the first read().
    status = reader->start();
    if (status != E57Status::Ok) return nullptr;
    return reader;
  } catch (const std::bad_alloc&) {
    status = E57Status::OutOfMemory;
    return nullptr;
  }
}

// Shared by both ways of opening, which differ only in the source they make. The source is created
// inside the try block, so running out of memory there also becomes a status.
template <typename Open>
std::unique_ptr<E57Reader> openWith(Open&& makeSource, E57Status& status) {
  try {
    std::unique_ptr<ByteSource> source = makeSource(status);
    if (!source) return nullptr;
    auto reader = std::make_unique<Reader>();
    status = reader->open(std::move(source));
    if (status != E57Status::Ok) return nullptr;
    return reader;
  } catch (const std::bad_alloc&) {
    status = E57Status::OutOfMemory;
    return nullptr;
  }
}

}  // namespace

std::unique_ptr<E57Reader> E57Reader::open(const std::wstring& path, E57Status& status) {
  // The path is converted inside the lambda, so an allocation failure in the conversion is caught
  // by openWith() as well.
  return openWith([&](E57Status& s) { return ByteSource::openFile(Foundation::toUtf8(path), s); }, status);
}

std::unique_ptr<E57Reader> E57Reader::openMemory(const void* data, size_t size, E57Status& status) {
  return openWith([&](E57Status&) { return ByteSource::inMemory(data, size); }, status);
}

bool E57Reader::hasSignature(const std::wstring& path) {
  E57Status status = E57Status::Ok;
  std::unique_ptr<ByteSource> source = ByteSource::openFile(Foundation::toUtf8(path), status);
  uint8_t head[sizeof kSignature];
  // The size is tested before reading, so a file shorter than the signature gives false. A file
  // that cannot be opened or read gives false too, without a reason; open() reports one.
  return source && source->size() >= sizeof head && source->readAt(0, head, sizeof head) == E57Status::Ok &&
         std::memcmp(head, kSignature, sizeof head) == 0;
}

}  // namespace Korveth::Nexmora::E57
