/*
 * Wraps a LasReader in an opaque handle for C callers and turns each raw record into the point
 * struct they see. Opening a file fixes its record layout, extra-byte count and the unpack
 * function for its format; each read then fetches a record from the reader and runs that function
 * on the handle's single point. Reads, seeks and counts therefore need a successful open first.
 * Failures on a valid handle leave a message in it and answer 1, while a null handle can only
 * answer 1.
 */
#include "platform/laszip/LaszipApi.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/laszip/LasReader.h"

namespace {

using Korveth::Nexmora::Laszip::kPointFormats;
using Korveth::Nexmora::Laszip::LasReader;
using Korveth::Nexmora::Laszip::PointFormatLayout;

struct Handle;
using UnpackFunction = void (*)(Handle&, const uint8_t*);

// Callers hold raw pointers into this object (point, header, messages), so it must stay at one
// address from create to destroy.
struct Handle {
  LasReader reader;
  // Handed out while no file is open, so that the header pointer is not null even then.
  laszip_header_struct emptyHeader{};
  laszip_point_struct point{};
  // point.extra_bytes points into this buffer. It is sized at open and then only overwritten in
  // place, which keeps that pointer valid between reads.
  std::vector<laszip_U8> extraBytes;
  // Successful reads and seeks leave an old message here; only an open clears it.
  std::string error;
  std::string warning;
  // The layout of the open file's records.
  uint32_t format = 0;
  uint32_t extraCount = 0;
  PointFormatLayout layout{};
  // Null until the first successful open, so it may be called only after the reader has been found
  // open.
  UnpackFunction unpack = nullptr;
};

Handle* handleOf(laszip_POINTER pointer) { return static_cast<Handle*>(pointer); }

// Takes the message by value, so text from the reader's own error string is copied and no longer
// depends on the reader.
laszip_I32 failWith(Handle* h, std::string message) {
  h->error = std::move(message);
  return 1;
}

inline uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Each byte is widened to unsigned before its shift, because a byte of 128 or more shifted by 24
// would not fit an int. FF FF FF FF gives -1.
inline int32_t getI32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

void unpackCore(Handle& h, const uint8_t* r);

// The first 20 bytes of the point record are those of a legacy (format 0
// to 5) LAS record when the compiler lays the bit fields out lowest bits
// first, as the x86-64 ABI does; the extended fields' bytes then follow at
// 20 to 24. Checked once; where it holds, records are assembled byte-wise.
static_assert(offsetof(laszip_point_struct, Y) == 4 && offsetof(laszip_point_struct, Z) == 8 &&
              offsetof(laszip_point_struct, intensity) == 12 && offsetof(laszip_point_struct, scan_angle_rank) == 16 &&
              offsetof(laszip_point_struct, user_data) == 17 && offsetof(laszip_point_struct, point_source_ID) == 18 &&
              offsetof(laszip_point_struct, extended_scan_angle) == 20 &&
              offsetof(laszip_point_struct, extended_classification) == 23 &&
              offsetof(laszip_point_struct, dummy) == 25);
// The layout of bit fields is up to the implementation and offsetof cannot be applied to them, so
// sample values are written and the bytes compared. Byte 14, for instance, must be 5 + 24 + 64 =
// 93, and byte 22 must be 1 + 8 + 144 = 153.
bool bitFieldsAreBytesOfTheRecord() {
  laszip_point_struct p{};
  p.return_number = 5;
  p.number_of_returns = 3;
  p.scan_direction_flag = 1;
  p.classification = 19;
  p.keypoint_flag = 1;
  p.withheld_flag = 1;
  p.extended_point_type = 1;
  p.extended_scanner_channel = 2;
  p.extended_classification_flags = 9;
  p.extended_return_number = 3;
  p.extended_number_of_returns = 12;
  uint8_t bytes[sizeof p];
  std::memcpy(bytes, &p, sizeof p);
  return bytes[14] == (5 | 3 << 3 | 1 << 6) && bytes[15] == (19 | 1 << 6 | 1 << 7) &&
         bytes[22] == (1 | 2 << 2 | 9 << 4) && bytes[24] == (3 | 12 << 4);
}
// When false, records take the field-by-field path of unpackCore, which yields the same values. A
// change to one path must therefore be made in the other.
const bool kLegacyRecordMatchesPoint = bitFieldsAreBytesOfTheRecord();

// The core fields of an extended (format 6 to 10) record, with the legacy
// fields derived from them, as whole bytes.
void unpackExtendedBytes(Handle& h, const uint8_t* r) {
  uint8_t* p = reinterpret_cast<uint8_t*>(&h.point);
  std::memcpy(p, r, 14);  // coordinates and intensity
  uint32_t returnNumber = r[14] & 15;
  uint32_t returns = r[14] >> 4;
  uint32_t flags = r[15] & 15;
  uint32_t channel = (r[15] >> 4) & 3;
  uint32_t classification = r[16];
  int16_t angle;
  // Copied rather than read through a cast pointer, since the record has no guaranteed alignment.
  std::memcpy(&angle, r + 18, 2);
  uint32_t legacyReturn, legacyReturns;
  if (returns > 7) {
    // Keeps the last return recognizable as the last: of 10 returns, number 3 stays 3, 8 becomes 6
    // and 10 becomes 7, giving 7 of 7.
    legacyReturn = returnNumber > 6 ? (returnNumber >= returns ? 7 : 6) : returnNumber;
    legacyReturns = 7;
  } else {
    // The four-bit return number can exceed the number of returns in odd data. Without the limit
    // its high bit would run into the count packed beside it.
    legacyReturn = returnNumber > 7 ? 7 : returnNumber;
    legacyReturns = returns;
  }
  // Rounded half away from zero (as lround does; exact, because the float's
  // magnitude plus one half is exact as a double).
  float degrees = 0.006f * angle;
  // The cast cuts towards zero, so the half is added to the magnitude and the sign restored
  // afterwards: angle -1800 is -10.8 degrees, 10.8 + 0.5 cuts to 11, and the rank is -11.
  long rank = static_cast<long>(std::fabs(static_cast<double>(degrees)) + 0.5);
  if (degrees < 0) rank = -rank;
  // A 16-bit angle reaches about 196 degrees either way, more than the signed byte holds: 30000
  // steps are 180 degrees and become 127.
  rank = rank < -128 ? -128 : rank > 127 ? 127 : rank;
  // Bytes 14 to 19 of the point. The class has only five bits here, so 40 becomes 0 rather than
  // spilling into the flags, and the fourth classification flag has no legacy place.
  uint8_t legacy[6] = {static_cast<uint8_t>(legacyReturn | legacyReturns << 3 |
                                            (r[15] & 0xC0)),  // with the scan direction and edge bits
                       static_cast<uint8_t>((classification < 32 ? classification : 0) | (flags & 7) << 5),
                       static_cast<uint8_t>(static_cast<int8_t>(rank)),
                       r[17],
                       r[20],
                       r[21]};
  std::memcpy(p + 14, legacy, sizeof legacy);
  // Bytes 20 to 24 of the point. The third packs type 1, the channel from bit 2 and the flags from
  // bit 4; the last is the record's byte 14 unchanged, as both keep the return number in the low
  // half.
  uint8_t extended[5] = {r[18], r[19], static_cast<uint8_t>(1 | channel << 2 | flags << 4), r[16], r[14]};
  std::memcpy(p + 20, extended, sizeof extended);
}

// Fills the point record from the raw record bytes of point format kFormat
// (one function per format, chosen when the file is opened).
template <uint32_t kFormat>
void unpackPoint(Handle& h, const uint8_t* r) {
  // A compile-time constant, so that the tests below remove the copies of absent fields and -1 is
  // not used as an offset.
  constexpr PointFormatLayout l = kPointFormats[kFormat];
  laszip_point_struct& p = h.point;
  if (kFormat < 6 && kLegacyRecordMatchesPoint) {
    // The extended fields are not touched here; they keep the zeros set at open.
    std::memcpy(&p, r, 20);
  } else if (kFormat >= 6 && kLegacyRecordMatchesPoint) {
    unpackExtendedBytes(h, r);
  } else {
    unpackCore(h, r);
  }
  // The record's fields are little-endian, as this host is.
  if constexpr (l.gpsTime >= 0) std::memcpy(&p.gps_time, r + l.gpsTime, 8);
  if constexpr (l.rgb >= 0) std::memcpy(p.rgb, r + l.rgb, 6);
  if constexpr (l.nir >= 0) std::memcpy(&p.rgb[3], r + l.nir, 2);
  if constexpr (l.wavePacket >= 0) std::memcpy(p.wave_packet, r + l.wavePacket, sizeof p.wave_packet);
  // Extra bytes start right after the format's own fields. The test avoids a copy to the possibly
  // null data() of an empty vector.
  if (h.extraCount > 0) std::memcpy(h.extraBytes.data(), r + l.size, h.extraCount);
}
static_assert(std::endian::native == std::endian::little, "LAS records are little-endian; so is this host");

// Indexed by format number, so the order must match kPointFormats.
constexpr UnpackFunction kUnpackPoint[11] = {&unpackPoint<0>, &unpackPoint<1>, &unpackPoint<2>, &unpackPoint<3>,
                                             &unpackPoint<4>, &unpackPoint<5>, &unpackPoint<6>, &unpackPoint<7>,
                                             &unpackPoint<8>, &unpackPoint<9>, &unpackPoint<10>};

// The core fields (the first 20 or 30 bytes of the record), field by field.
void unpackCore(Handle& h, const uint8_t* r) {
  laszip_point_struct& p = h.point;
  p.X = getI32(r);
  p.Y = getI32(r + 4);
  p.Z = getI32(r + 8);
  p.intensity = get16(r + 12);
  // Tested at run time, because this one function serves all eleven formats.
  if (h.format < 6) {
    p.return_number = r[14] & 7;
    p.number_of_returns = (r[14] >> 3) & 7;
    p.scan_direction_flag = (r[14] >> 6) & 1;
    p.edge_of_flight_line = r[14] >> 7;
    p.classification = r[15] & 31;
    p.synthetic_flag = (r[15] >> 5) & 1;
    p.keypoint_flag = (r[15] >> 6) & 1;
    p.withheld_flag = r[15] >> 7;
    p.scan_angle_rank = static_cast<laszip_I8>(r[16]);
    p.user_data = r[17];
    p.point_source_ID = get16(r + 18);
  } else {
    uint32_t returnNumber = r[14] & 15;
    uint32_t returns = r[14] >> 4;
    uint32_t flags = r[15] & 15;
    uint32_t classification = r[16];
    int16_t angle = static_cast<int16_t>(get16(r + 18));
    p.extended_return_number = returnNumber;
    p.extended_number_of_returns = returns;
    p.extended_classification_flags = flags;
    p.extended_scanner_channel = (r[15] >> 4) & 3;
    p.extended_classification = static_cast<laszip_U8>(classification);
    p.extended_scan_angle = angle;
    p.extended_point_type = 1;
    p.scan_direction_flag = (r[15] >> 6) & 1;
    p.edge_of_flight_line = r[15] >> 7;
    p.user_data = r[17];
    p.point_source_ID = get16(r + 20);
    // The legacy fields, as far as they can say it.
    if (returns > 7) {
      p.return_number = returnNumber > 6 ? (returnNumber >= returns ? 7 : 6) : returnNumber;
      p.number_of_returns = 7;
    } else {
      // The field has three bits, so an unlimited 8 would be stored as 0.
      p.return_number = returnNumber > 7 ? 7 : returnNumber;
      p.number_of_returns = returns;
    }
    p.classification = classification < 32 ? classification : 0;
    p.synthetic_flag = flags & 1;
    p.keypoint_flag = (flags >> 1) & 1;
    p.withheld_flag = (flags >> 2) & 1;
    // Rounded half away from zero (as lround does; exact, because the
    // float's magnitude plus one half is exact as a double).
    float degrees = 0.006f * angle;
    long rank = static_cast<long>(std::fabs(static_cast<double>(degrees)) + 0.5);
    if (degrees < 0) rank = -rank;
    p.scan_angle_rank = static_cast<laszip_I8>(rank < -128 ? -128 : rank > 127 ? 127 : rank);
  }
}

}  // namespace

extern "C" {

laszip_I32 laszip_create(laszip_POINTER* pointer) {
  if (pointer == nullptr) return 1;
  *pointer = nullptr;
  Handle* h = new (std::nothrow) Handle;
  if (h == nullptr) return 1;
  *pointer = h;
  return 0;
}

// The text belongs to the handle: a later failure, open or destroy may change or free it, so a
// caller that keeps it must copy it.
laszip_I32 laszip_get_error(laszip_POINTER pointer, laszip_CHAR** error) {
  Handle* h = handleOf(pointer);
  if (h == nullptr || error == nullptr) return 1;
  *error = h->error.empty() ? nullptr : h->error.data();
  return 0;
}

laszip_I32 laszip_get_warning(laszip_POINTER pointer, laszip_CHAR** warning) {
  Handle* h = handleOf(pointer);
  if (h == nullptr || warning == nullptr) return 1;
  *warning = h->warning.empty() ? nullptr : h->warning.data();
  return 0;
}

laszip_I32 laszip_open_reader(laszip_POINTER pointer, const laszip_CHAR* file_name, laszip_BOOL* is_compressed) {
  Handle* h = handleOf(pointer);
  if (h == nullptr) return 1;
  h->error.clear();
  h->warning.clear();
  if (file_name == nullptr) return failWith(h, "laszip_open_reader: no file name given");
  // An open file is left as it is; the caller has to close it before opening another.
  if (h->reader.isOpen()) return failWith(h, "laszip_open_reader: a reader is already open");
  // A C caller cannot handle an exception, so running out of memory becomes an error code. The
  // reader is closed as well, otherwise isOpen() would admit reads with a half-prepared handle.
  try {
    if (!h->reader.open(file_name)) return failWith(h, h->reader.error());
    h->warning = h->reader.warning();
    h->format = h->reader.pointFormat();
    // The tables are indexed without a check, relying on the reader to accept only formats 0 to
    // 10.
    h->layout = kPointFormats[h->format];
    h->unpack = kUnpackPoint[h->format];
    // Needs a record length no smaller than the format's size, since the difference is unsigned.
    // Format 3 with 38-byte records leaves 38 - 34 = 4 extra bytes.
    h->extraCount = h->reader.recordLength() - h->layout.size;
    h->extraBytes.assign(h->extraCount, 0);
    // Clears what an earlier file left, because unpacking does not write fields its format lacks.
    // It must come before the extra-byte fields are set.
    h->point = laszip_point_struct{};
    h->point.num_extra_bytes = static_cast<laszip_I32>(h->extraCount);
    // Taken after the assign, which may have moved the buffer.
    h->point.extra_bytes = h->extraCount > 0 ? h->extraBytes.data() : nullptr;
  } catch (const std::bad_alloc&) {
    h->reader.close();
    return failWith(h, "laszip_open_reader: out of memory");
  }
  if (is_compressed != nullptr) *is_compressed = h->reader.isCompressed() ? 1 : 0;
  return 0;
}

// The answer depends on whether a file is open, so a pointer fetched before opening does not show
// the file's header afterwards.
laszip_I32 laszip_get_header_pointer(laszip_POINTER pointer, laszip_header_struct** header_pointer) {
  Handle* h = handleOf(pointer);
  if (h == nullptr) return 1;
  if (header_pointer == nullptr) return failWith(h, "laszip_get_header_pointer: no output pointer given");
  *header_pointer = h->reader.isOpen() ? const_cast<laszip_header_struct*>(&h->reader.header()) : &h->emptyHeader;
  return 0;
}

// Works before a file is open too, and the address stays the same across files.
laszip_I32 laszip_get_point_pointer(laszip_POINTER pointer, laszip_point_struct** point_pointer) {
  Handle* h = handleOf(pointer);
  if (h == nullptr) return 1;
  if (point_pointer == nullptr) return failWith(h, "laszip_get_point_pointer: no output pointer given");
  *point_pointer = &h->point;
  return 0;
}

laszip_I32 laszip_get_point_count(laszip_POINTER pointer, laszip_I64* count) {
  Handle* h = handleOf(pointer);
  if (h == nullptr) return 1;
  if (count == nullptr) return failWith(h, "laszip_get_point_count: no output pointer given");
  if (!h->reader.isOpen()) return failWith(h, "laszip_get_point_count: no reader is open");
  *count = static_cast<laszip_I64>(h->reader.nextIndex());
  return 0;
}

laszip_I32 laszip_seek_point(laszip_POINTER pointer, laszip_I64 index) {
  Handle* h = handleOf(pointer);
  if (h == nullptr) return 1;
  if (!h->reader.isOpen()) return failWith(h, "laszip_seek_point: no reader is open");
  // Checked before the cast, which would turn -1 into a huge index.
  if (index < 0) return failWith(h, "laszip_seek_point: negative point index");
  // Moves only the reader; the point record keeps its old values until the next read.
  if (!h->reader.seek(static_cast<uint64_t>(index))) return failWith(h, h->reader.error());
  return 0;
}

laszip_I32 laszip_get_chunk_point_starts(laszip_POINTER pointer, const laszip_U64** starts, laszip_U64* count) {
  Handle* h = handleOf(pointer);
  if (h == nullptr) return 1;
  if (starts == nullptr || count == nullptr)
    return failWith(h, "laszip_get_chunk_point_starts: no output pointer given");
  if (!h->reader.isOpen()) return failWith(h, "laszip_get_chunk_point_starts: no reader is open");
  uint64_t n = 0;
  *starts = h->reader.chunkPointStarts(n);
  *count = n;
  return 0;
}

laszip_I32 laszip_read_point(laszip_POINTER pointer) {
  Handle* h = handleOf(pointer);
  if (h == nullptr) return 1;
  if (!h->reader.isOpen()) return failWith(h, "laszip_read_point: no reader is open");
  const uint8_t* record = nullptr;
  // On failure nothing is unpacked, so the point still holds the last one read.
  if (!h->reader.readRecord(record)) return failWith(h, h->reader.error());
  h->unpack(*h, record);
  return 0;
}

laszip_I32 laszip_close_reader(laszip_POINTER pointer) {
  Handle* h = handleOf(pointer);
  if (h == nullptr) return 1;
  if (!h->reader.isOpen()) return failWith(h, "laszip_close_reader: no reader is open");
  h->reader.close();
  // Also nulls extra_bytes, so the point record, which callers may still hold, does not refer to
  // the buffer cleared next.
  h->point = laszip_point_struct{};
  h->extraBytes.clear();
  return 0;
}

// Everything handed out from the handle, including the point record and the messages, is invalid
// afterwards.
laszip_I32 laszip_destroy(laszip_POINTER pointer) {
  Handle* h = handleOf(pointer);
  if (h == nullptr) return 1;
  delete h;
  return 0;
}

}  // extern "C"
