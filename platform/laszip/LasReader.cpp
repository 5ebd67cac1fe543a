/*
 * Reads LAS and LAZ files one point record at a time. open checks the header, collects the records
 * around the points and, for compressed points, prepares the decoders and the chunk table;
 * readRecord then hands out the point at nextIndex_, and seek moves that index. A compressed chunk
 * begins with one plain record and can be decoded only from there, so a point inside it is reached
 * through those before it. Without a usable table, chunkStarts_ and chunkFirsts_ grow as chunks
 * are read through. A decoding failure sets broken_, and reads then repeat its message until a
 * seek succeeds.
 */
#include "platform/laszip/LasReader.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/laszip/LazEntropy.h"
#include <cerrno>

#include "platform/common/QvByteOrder.h"
#include "platform/laszip/LazItems.h"

namespace Korveth::Nexmora::Laszip {

namespace {

using Foundation::loadLittleEndian;
using Foundation::QvStatus;
using Foundation::QvStatusCode;
inline uint16_t get16(const uint8_t* p) { return loadLittleEndian<uint16_t>(p); }
inline uint32_t get32(const uint8_t* p) { return loadLittleEndian<uint32_t>(p); }
inline uint64_t get64(const uint8_t* p) { return loadLittleEndian<uint64_t>(p); }
inline double getF64(const uint8_t* p) { return loadLittleEndian<double>(p); }

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 511 characters is cut off; vsnprintf terminates the buffer in either case.
std::string format(const char* fmt, ...) {
  char buffer[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  return buffer;
}

using ull = unsigned long long;

constexpr uint32_t kHeaderSize12 = 227;  // LAS 1.0 to 1.2
constexpr uint32_t kHeaderSize13 = 235;
constexpr uint32_t kHeaderSize14 = 375;
constexpr uint32_t kVlrHeaderSize = 54;
constexpr uint32_t kEvlrHeaderSize = 60;
constexpr uint64_t kMaxEvlrLoad = uint64_t(16) << 20;

constexpr uint16_t kLaszipRecordId = 22204;
const char kLaszipUserId[] = "laszip encoded";

// LASzip compressors and item types.
constexpr uint32_t kCompressorPointwiseChunked = 2;
constexpr uint32_t kCompressorLayeredChunked = 3;
// The values are the type codes stored in the LASzip record and are compared with it directly, so
// they cannot be renumbered. Codes 1 to 5 appear only in itemName, for messages about items that
// no supported layout contains.
enum ItemType : uint16_t {
  kByte = 0,
  kPoint10 = 6,
  kGpsTime11 = 7,
  kRgb12 = 8,
  kWavePacket13 = 9,
  kPoint14 = 10,
  kRgb14 = 11,
  kRgbNir14 = 12,
  kWavePacket14 = 13,
  kByte14 = 14,
};

const char* itemName(uint16_t type) {
  switch (type) {
    case kByte: return "BYTE";
    case 1: return "SHORT";
    case 2: return "INT";
    case 3: return "LONG";
    case 4: return "FLOAT";
    case 5: return "DOUBLE";
    case kPoint10: return "POINT10";
    case kGpsTime11: return "GPSTIME11";
    case kRgb12: return "RGB12";
    case kWavePacket13: return "WAVEPACKET13";
    case kPoint14: return "POINT14";
    case kRgb14: return "RGB14";
    case kRgbNir14: return "RGBNIR14";
    case kWavePacket14: return "WAVEPACKET14";
    case kByte14: return "BYTE14";
    default: return "unknown";
  }
}

// In the LASzip record an item is three 16-bit numbers in this order, 6 bytes in all.
struct Item {
  uint16_t type, size, version;
};

// The field need not end in a NUL when all 16 bytes are used, so it is compared by length. What
// follows the id must be NUL throughout: "laszip encoded" matches, the same text with one more
// letter does not. id may have at most 16 characters.
bool sameId(const char (&field)[16], const char* id) {
  size_t n = std::strlen(id);
  if (std::memcmp(field, id, n) != 0) return false;
  for (size_t i = n; i < 16; ++i)
    if (field[i] != '\0') return false;
  return true;
}

// The header of a VLR (16-bit length) or an EVLR (64-bit length).
template <typename Record>
Record recordHeader(const uint8_t* v) {
  // The width of the length field decides the layout. With 16 bits the description starts at 20 +
  // 2 = 22 and the header ends at 54; with 64 bits they are 20 + 8 = 28 and 60. The data pointer
  // stays null until open sets it.
  constexpr bool extended = sizeof(Record::record_length_after_header) == 8;
  Record r{};
  r.reserved = get16(v);
  std::memcpy(r.user_id, v + 2, 16);
  r.record_id = get16(v + 18);
  if constexpr (extended) r.record_length_after_header = get64(v + 20);
  else r.record_length_after_header = get16(v + 20);
  std::memcpy(r.description, v + (extended ? 28 : 22), 32);
  return r;
}

}  // namespace

// Owns the memory that the pointers in header_ refer to, so it has to live as long as the header
// is in use. vlrs[i] belongs to vlrData[i], and evlrs[i] to evlrData[i]; the two are always
// appended together.
struct LasReader::Storage {
  std::vector<laszip_vlr_struct> vlrs;
  std::vector<std::vector<uint8_t>> vlrData;
  std::vector<laszip_evlr_struct> evlrs;
  std::vector<std::vector<uint8_t>> evlrData;
  std::vector<uint8_t> userInHeader;
  std::vector<uint8_t> userAfterHeader;
  std::vector<uint8_t> laszipVlr;
  // Tells a LASzip record without data, which setUpCompression rejects as too short, from a file
  // that has no such record.
  bool haveLaszipVlr = false;
};

// The item decoders of one file and the buffers of the current chunk.
struct LasReader::ChunkDecoder {
  // Point-wise chunks.
  std::unique_ptr<PointwiseDecoder> pointwise;
  // Layered chunks.
  std::unique_ptr<Point14Decoder> point14;
  std::unique_ptr<Rgb14Decoder> rgb14;
  std::unique_ptr<Byte14Decoder> bytes14;
  // One entry per layer in file order: first those of point14, then rgb14, then bytes14, the
  // latter two only when present. layerData points into chunkBytes, so any resize of chunkBytes
  // makes these pointers stale until enterChunk fills them again.
  std::vector<uint32_t> layerBytes;
  std::vector<const uint8_t*> layerData;
  std::vector<uint8_t> chunkBytes;
  // Offsets of the optional items in the record.
  uint32_t rgbOffset = 0, bytesOffset = 0;

  uint32_t layerCount() const {
    return Point14Decoder::kLayers + (rgb14 ? rgb14->layerCount() : 0) + (bytes14 ? bytes14->layerCount() : 0);
  }
  // Expects layerData and layerBytes to be filled for the chunk already. next walks through the
  // shared layer list, so the decoders must take their parts in the order in which layerCount adds
  // them up. The context is asked for only after point14 has seen the first record.
  void initLayered(const uint8_t* record) {
    const uint8_t* const* data = layerData.data();
    const uint32_t* sizes = layerBytes.data();
    point14->init(record, data, sizes);
    uint32_t context = point14->context();
    uint32_t next = Point14Decoder::kLayers;
    if (rgb14) {
      rgb14->init(record + rgbOffset, data + next, sizes + next, context);
      next += rgb14->layerCount();
    }
    if (bytes14) bytes14->init(record + bytesOffset, data + next, sizes + next, context);
    // Makes layeredOverrun compare the layers with their ends after the first decoded point.
    uncheckedPoints = 0;
  }
  // The attributes have to be decoded first, because the colour and extra-byte decoders take the
  // context that this step returns.
  void decodeLayered(uint8_t* record) {
    uint32_t context = point14->decodeAttributes();
    if (rgb14) rgb14->decode(record + rgbOffset, context);
    if (bytes14) bytes14->decode(record + bytesOffset, context);
    point14->decodeCoordinates(record);
  }
  // Whether the last point read past the end of a layer. The layers are
  // compared with their ends only once the points they can decode for
  // certain (from the bytes left and the most a point reads) are used up.
  bool layeredOverrun() {
    // If the smallest of the safePoints values is 40, the next 40 calls only count down and the
    // one after them compares again. The minimum counts because a single layer that runs out
    // already spoils the point.
    if (uncheckedPoints != 0) {
      --uncheckedPoints;
      return false;
    }
    if (point14->overrun() || (rgb14 && rgb14->overrun()) || (bytes14 && bytes14->overrun())) return true;
    uncheckedPoints = point14->safePoints();
    if (rgb14) uncheckedPoints = std::min(uncheckedPoints, rgb14->safePoints());
    if (bytes14) uncheckedPoints = std::min(uncheckedPoints, bytes14->safePoints());
    return false;
  }
  uint64_t uncheckedPoints = 0;
};

LasReader::LasReader() = default;
LasReader::~LasReader() = default;

// Returns false so that callers can report and leave in one statement. Message and status are
// replaced together and describe the latest failure.
bool LasReader::fail(std::string message, QvStatusCode code) {
  error_ = std::move(message);
  status_ = QvStatus(code);
  return false;
}

void LasReader::warn(const std::string& message) {
  if (!warning_.empty()) warning_ += "; ";
  warning_ += message;
}

// error_, warning_ and status_ are left alone, so that open can close after a failure and still
// report it. run_ has to become 0, because readRecord looks at it before it looks at open_, and
// pointwise_ has to be cleared, because the decoder it points to is gone.
void LasReader::close() {
  file_.close();
  storage_.reset();
  decoder_.reset();
  header_ = laszip_header_struct{};
  open_ = false;
  compressed_ = false;
  pointCount_ = nextIndex_ = 0;
  dataStart_ = dataEnd_ = 0;
  record_.clear();
  compressor_ = chunkSize_ = 0;
  variableChunks_ = haveTable_ = false;
  chunkStarts_.clear();
  chunkFirsts_.clear();
  tableChunks_ = 0;
  currentChunk_ = pointsLeftInChunk_ = 0;
  run_ = 0;
  pointwise_ = nullptr;
  inChunk_ = firstOfChunkPending_ = broken_ = false;
  brokenMessage_.clear();
  chunkDamage_.clear();
}

bool LasReader::open(const char* path) {
  close();
  error_.clear();
  warning_.clear();
  status_ = QvStatus();
  bool ok = false;
  try {
    storage_.reset(new Storage);
    if (!file_.open(path, error_)) status_ = QvStatus(QvStatusCode::ReadFailed, errno);
    ok = status_.ok() && readHeader() && readVlrs();
    if (ok) {
      // Has no result to check: trouble with the extended records ends up in warning_ and leaves
      // the points readable.
      readEvlrs();
      Storage& s = *storage_;
      // The C records point into the storage, which no longer grows.
      for (size_t i = 0; i < s.vlrs.size(); ++i) s.vlrs[i].data = s.vlrData[i].empty() ? nullptr : s.vlrData[i].data();
      for (size_t i = 0; i < s.evlrs.size(); ++i)
        s.evlrs[i].data = s.evlrData[i].empty() ? nullptr : s.evlrData[i].data();
      header_.vlrs = s.vlrs.empty() ? nullptr : s.vlrs.data();
      // The counts become those of the records held, which can be fewer than the file lists: the
      // LASzip record is taken out, and records that did not fit are missing.
      header_.number_of_variable_length_records = static_cast<laszip_U32>(s.vlrs.size());
      header_.evlrs = s.evlrs.empty() ? nullptr : s.evlrs.data();
      header_.number_of_extended_variable_length_records = static_cast<laszip_U32>(s.evlrs.size());
      header_.user_data_in_header = s.userInHeader.empty() ? nullptr : s.userInHeader.data();
      header_.user_data_in_header_size = static_cast<laszip_U32>(s.userInHeader.size());
      header_.user_data_after_header = s.userAfterHeader.empty() ? nullptr : s.userAfterHeader.data();
      header_.user_data_after_header_size = static_cast<laszip_U32>(s.userAfterHeader.size());
      // Sized once here; chunks put their first record into this buffer, and later points are
      // decoded into it.
      record_.assign(recordLength(), 0);
      if (compressed_) {
        if (!s.haveLaszipVlr) {
          ok = fail("the point data format says LAZ, but the file has no LASzip record (\"laszip encoded\", 22204)");
        } else {
          // readChunkTable moves dataStart_ behind the table offset and may move dataEnd_, so the
          // stream can be attached only after it.
          ok = setUpCompression(s.laszipVlr.data(), static_cast<uint32_t>(s.laszipVlr.size())) && readChunkTable();
          if (ok) stream_.attachFile(&file_, dataStart_, dataEnd_);
        }
      } else {
        stream_.attachFile(&file_, dataStart_, dataEnd_);
      }
    }
  } catch (const std::bad_alloc&) {
    ok = fail("out of memory while opening the file", QvStatusCode::OutOfMemory);
  }
  // A failed open leaves nothing half set up. Warnings and the status survive close, so the caller
  // can still ask for the cause.
  if (!ok) {
    std::string message = error_;
    close();
    error_ = message.empty() ? "cannot open the file" : message;
    return false;
  }
  open_ = true;
  return true;
}

bool LasReader::readHeader() {
  uint64_t size = file_.size();
  if (size < 4) return fail(format("the file has %llu bytes, too few for a LAS header", ull(size)));
  // Up to 375 bytes are read whatever the version, which is not known yet. The array starts out
  // zeroed, so a shorter file leaves zeros in the rest.
  uint8_t h[kHeaderSize14] = {};
  size_t got = static_cast<size_t>(std::min<uint64_t>(size, sizeof h));
  if (!file_.readAt(0, h, got)) return fail("cannot read the file header", QvStatusCode::ReadFailed);
  if (std::memcmp(h, "LASF", 4) != 0) return fail("wrong file signature: not a LAS or LAZ file (no \"LASF\")");
  // Tested after the signature, so that a short file of another kind is reported as not being LAS
  // rather than as too small.
  if (size < kHeaderSize12) return fail(format("the file has %llu bytes, too few for a LAS header", ull(size)));

  laszip_header_struct& hd = header_;
  hd.file_source_ID = get16(h + 4);
  hd.global_encoding = get16(h + 6);
  hd.project_ID_GUID_data_1 = get32(h + 8);
  hd.project_ID_GUID_data_2 = get16(h + 12);
  hd.project_ID_GUID_data_3 = get16(h + 14);
  std::memcpy(hd.project_ID_GUID_data_4, h + 16, 8);
  hd.version_major = h[24];
  hd.version_minor = h[25];
  std::memcpy(hd.system_identifier, h + 26, 32);
  std::memcpy(hd.generating_software, h + 58, 32);
  hd.file_creation_day = get16(h + 90);
  hd.file_creation_year = get16(h + 92);
  hd.header_size = get16(h + 94);
  hd.offset_to_point_data = get32(h + 96);
  hd.number_of_variable_length_records = get32(h + 100);
  uint8_t formatByte = h[104];
  hd.point_data_record_length = get16(h + 105);
  hd.number_of_point_records = get32(h + 107);
  for (int i = 0; i < 5; ++i) hd.number_of_points_by_return[i] = get32(h + 111 + 4 * i);
  hd.x_scale_factor = getF64(h + 131);
  hd.y_scale_factor = getF64(h + 139);
  hd.z_scale_factor = getF64(h + 147);
  hd.x_offset = getF64(h + 155);
  hd.y_offset = getF64(h + 163);
  hd.z_offset = getF64(h + 171);
  hd.max_x = getF64(h + 179);
  hd.min_x = getF64(h + 187);
  hd.max_y = getF64(h + 195);
  hd.min_y = getF64(h + 203);
  hd.max_z = getF64(h + 211);
  hd.min_z = getF64(h + 219);

  if (hd.version_major != 1 || hd.version_minor > 4)
    return fail(format("LAS version %u.%u is not supported (1.0 to 1.4 are)", hd.version_major, hd.version_minor),
                QvStatusCode::Unsupported);
  // The size the version's own fields take up; header bytes beyond it are the writer's additions.
  uint32_t standard = hd.version_minor >= 4 ? kHeaderSize14 : hd.version_minor == 3 ? kHeaderSize13 : kHeaderSize12;
  if (hd.header_size < kHeaderSize12)
    return fail(format("the header size %u is smaller than the 227 bytes of a LAS header", hd.header_size));
  if (hd.header_size > size)
    return fail(format("the header size %u exceeds the file size %llu", hd.header_size, ull(size)));
  // Fields of the version that the header has room for; the others stay 0.
  if (hd.version_minor >= 3 && hd.header_size >= kHeaderSize13)
    hd.start_of_waveform_data_packet_record = get64(h + 227);
  // A 1.4 header of only 300 bytes keeps these fields at 0, since the bytes at their offsets
  // belong to what follows the header. The point count then falls back to the 32-bit field.
  if (hd.version_minor >= 4 && hd.header_size >= kHeaderSize14) {
    hd.start_of_first_extended_variable_length_record = get64(h + 235);
    hd.number_of_extended_variable_length_records = get32(h + 243);
    hd.extended_number_of_point_records = get64(h + 247);
    for (int i = 0; i < 15; ++i) hd.extended_number_of_points_by_return[i] = get64(h + 255 + 8 * i);
  }
  if (hd.offset_to_point_data < hd.header_size)
    return fail(
        format("the point data offset %u lies inside the %u-byte header", hd.offset_to_point_data, hd.header_size));
  if (hd.offset_to_point_data > size)
    return fail(format("the point data offset %u lies past the end of the file (%llu bytes)", hd.offset_to_point_data,
                       ull(size)));

  // LAZ marks compression in the high bits of the format byte.
  compressed_ = (formatByte & 0xC0) != 0;
  // A format byte of 134 is 0x86: the high bits are not all zero, so the points are compressed,
  // and the low six bits give format 6.
  uint32_t base = formatByte & 0x3F;
  if (base > 10)
    return fail(format("point data format %u is not supported (0 to 10 are)", base), QvStatusCode::Unsupported);
  hd.point_data_format = static_cast<laszip_U8>(base);
  // A longer record is fine, as the surplus is treated as extra bytes. The lower bound also keeps
  // the record length above 0, which later divisions rely on.
  if (hd.point_data_record_length < kPointFormats[base].size)
    return fail(format("the point record length %u is too small for point data format %u (%u bytes)",
                       hd.point_data_record_length, base, kPointFormats[base].size));

  // A version 1.2 header of 300 bytes, for example, carries 300 - 227 = 73 additional bytes,
  // starting at offset 227.
  if (hd.header_size > standard) {
    storage_->userInHeader.resize(hd.header_size - standard);
    if (!file_.readAt(standard, storage_->userInHeader.data(), storage_->userInHeader.size()))
      return fail("cannot read the header", QvStatusCode::ReadFailed);
  }

  // The 64-bit count is used only when it is not 0, so that a 1.4 header that fills in just the
  // old field still gives its points.
  pointCount_ = (hd.version_minor >= 4 && hd.extended_number_of_point_records != 0)
                    ? hd.extended_number_of_point_records
                    : hd.number_of_point_records;
  dataStart_ = hd.offset_to_point_data;
  // Point data ends where the records after it begin, else at the end of the file.
  dataEnd_ = size;
  // An offset of 0, or one before the points, does not limit them. In a file of 10000 bytes with
  // extended records at 9000 and waveforms at 8000, the points end at 8000.
  uint64_t after = hd.start_of_first_extended_variable_length_record;
  if (after > dataStart_ && after < dataEnd_) dataEnd_ = after;
  after = hd.start_of_waveform_data_packet_record;
  if (after > dataStart_ && after < dataEnd_) dataEnd_ = after;
  return true;
}

bool LasReader::readVlrs() {
  Storage& s = *storage_;
  laszip_header_struct& hd = header_;
  // readHeader made sure that the point data does not start before the header's end, and the loop
  // accepts no record that passes end. position therefore never exceeds end, and the subtraction
  // below cannot wrap.
  uint64_t position = hd.header_size;
  uint64_t end = hd.offset_to_point_data;
  uint32_t listed = hd.number_of_variable_length_records;
  uint32_t removedBytes = 0;
  for (uint32_t i = 0; i < listed; ++i) {
    if (end - position < kVlrHeaderSize) {
      // More records listed than fit before the points: the count is wrong,
      // the records that are there are all read.
      warn(format("the header lists %u variable-length records, but only %u fit before the point data", listed, i));
      break;
    }
    uint8_t v[kVlrHeaderSize];
    if (!file_.readAt(position, v, sizeof v))
      return fail(format("cannot read variable-length record %u", i), QvStatusCode::ReadFailed);
    laszip_vlr_struct vlr = recordHeader<laszip_vlr_struct>(v);
    uint64_t dataAt = position + kVlrHeaderSize;
    uint32_t length = vlr.record_length_after_header;
    // Since end lies within the file, the next test would catch this case too; testing the file
    // size first only gives the more exact message.
    if (dataAt + length > file_.size())
      return fail(format("variable-length record %u (record ID %u) claims %u bytes, which run past the end of the file",
                         i, vlr.record_id, length));
    if (dataAt + length > end)
      return fail(format("variable-length record %u (record ID %u) claims %u bytes, which run past the start of the "
                         "point data",
                         i, vlr.record_id, length));
    std::vector<uint8_t> data(length);
    if (length > 0 && !file_.readAt(dataAt, data.data(), length))
      return fail(format("cannot read variable-length record %u", i), QvStatusCode::ReadFailed);
    position = dataAt + length;
    if (compressed_ && sameId(vlr.user_id, kLaszipUserId) && vlr.record_id == kLaszipRecordId) {
      // The compression record of compressed points is the reader's, not the
      // file's content. In a file whose points are stored uncompressed it
      // describes nothing and stays an ordinary record, so that the header
      // still locates the points.
      s.laszipVlr = std::move(data);
      s.haveLaszipVlr = true;
      removedBytes += kVlrHeaderSize + length;
      continue;
    }
    s.vlrs.push_back(vlr);
    s.vlrData.push_back(std::move(data));
  }
  // Bytes between the last record and the points are kept as user data, including those left over
  // when the listed count is too small.
  if (position < end) {
    s.userAfterHeader.resize(static_cast<size_t>(end - position));
    if (!file_.readAt(position, s.userAfterHeader.data(), s.userAfterHeader.size()))
      return fail("cannot read the bytes before the point data", QvStatusCode::ReadFailed);
  }
  // header_ now describes the file as if the LASzip record were not there. With the points at 2000
  // and a record of 54 + 46 bytes it says 1900, while dataStart_, set in readHeader, keeps the
  // real 2000 for reading.
  hd.offset_to_point_data -= removedBytes;
  return true;
}

void LasReader::readEvlrs() {
  laszip_header_struct& hd = header_;
  uint32_t listed = hd.number_of_extended_variable_length_records;
  uint64_t position = hd.start_of_first_extended_variable_length_record;
  uint64_t size = file_.size();
  if (hd.version_minor < 4 || listed == 0) return;
  // From here on position is at most size, so the subtractions in the loop cannot wrap.
  if (position < dataStart_ || position >= size) {
    warn(format("the %u extended variable-length records should start at %llu, outside the file; none are read", listed,
                ull(position)));
    return;
  }
  Storage& s = *storage_;
  for (uint32_t i = 0; i < listed; ++i) {
    uint8_t v[kEvlrHeaderSize];
    if (size - position < kEvlrHeaderSize || !file_.readAt(position, v, sizeof v)) {
      warn(format("the file ends before extended variable-length record %u of %u", i, listed));
      return;
    }
    laszip_evlr_struct evlr = recordHeader<laszip_evlr_struct>(v);
    uint64_t dataAt = position + kEvlrHeaderSize;
    uint64_t length = evlr.record_length_after_header;
    // Compared by subtraction, because a damaged 64-bit length added to dataAt could wrap around
    // and look small.
    if (length > size - dataAt) {
      warn(format("extended variable-length record %u claims %llu bytes, which run past the end of the file", i,
                  ull(length)));
      return;
    }
    std::vector<uint8_t> data;
    // A record above 16 MiB is still listed with its length, but its data pointer stays null. The
    // length has been checked against the file before any memory is taken for it.
    if (length > 0 && length <= kMaxEvlrLoad) {
      data.resize(static_cast<size_t>(length));
      if (!file_.readAt(dataAt, data.data(), data.size())) {
        warn(format("cannot read extended variable-length record %u", i));
        return;
      }
    }
    s.evlrs.push_back(evlr);
    s.evlrData.push_back(std::move(data));
    // Each round advances by at least the 60-byte header, so even an absurd listed count ends at
    // the end of the file.
    position = dataAt + length;
  }
}

bool LasReader::setUpCompression(const uint8_t* vlr, uint32_t length) {
  if (length < 34) return fail(format("the LASzip record has %u bytes, too few", length));
  compressor_ = get16(vlr);
  uint32_t coder = get16(vlr + 2);
  chunkSize_ = get32(vlr + 12);
  uint32_t itemCount = get16(vlr + 32);
  // The record is 34 fixed bytes and then 6 per item, so one of 46 bytes has room for (46 - 34) /
  // 6 = 2 items. A 16-bit count cannot overflow this sum.
  if (34 + 6 * itemCount > length)
    return fail(format("the LASzip record lists %u items but has room for %u", itemCount, (length - 34) / 6));
  if (compressor_ != kCompressorPointwiseChunked && compressor_ != kCompressorLayeredChunked)
    return fail(format("LASzip compressor %u is not supported (only the chunked compressors 2 and 3 are)", compressor_),
                QvStatusCode::Unsupported);
  if (coder != 0)
    return fail(format("LASzip coder %u is not supported (only the arithmetic coder 0 is)", coder),
                QvStatusCode::Unsupported);
  if (chunkSize_ == 0) return fail("the LASzip record gives a chunk size of 0");
  // The largest value marks chunks with individual point counts. chunkSize_ is then no count at
  // all and must stay out of any arithmetic.
  variableChunks_ = chunkSize_ == UINT32_MAX;

  // The items must be those of the point format, in record order.
  uint32_t base = pointFormat();
  const PointFormatLayout& layout = kPointFormats[base];
  uint32_t extra = recordLength() - layout.size;
  // The decoders are built from the header's layout, not from the LASzip record, so the record has
  // to agree with that layout item by item. Format 3 with 4 extra bytes, for instance, expects
  // POINT10, GPSTIME11, RGB12 and a BYTE item of size 4.
  std::vector<Item> expected;
  if (compressor_ == kCompressorPointwiseChunked) {
    if (base > 5) return fail(format("point data format %u needs the layered LASzip compressor 3, not 2", base));
    expected.push_back({kPoint10, 20, 2});
    if (layout.gpsTime >= 0) expected.push_back({kGpsTime11, 8, 2});
    if (layout.rgb >= 0) expected.push_back({kRgb12, 6, 2});
    if (layout.wavePacket >= 0) expected.push_back({kWavePacket13, 29, 1});
    if (extra > 0) expected.push_back({kByte, static_cast<uint16_t>(extra), 2});
  } else {
    if (base < 6) return fail(format("point data format %u needs the point-wise LASzip compressor 2, not 3", base));
    expected.push_back({kPoint14, 30, 3});
    // The 8-byte item holds the colours and the infrared value together, so it replaces the 6-byte
    // colour item instead of following it.
    if (layout.nir >= 0) expected.push_back({kRgbNir14, 8, 3});
    else if (layout.rgb >= 0) expected.push_back({kRgb14, 6, 3});
    if (layout.wavePacket >= 0) expected.push_back({kWavePacket14, 29, 3});
    if (extra > 0) expected.push_back({kByte14, static_cast<uint16_t>(extra), 3});
  }
  if (itemCount != expected.size())
    return fail(format("the LASzip record lists %u items; point data format %u with %u extra bytes needs %zu",
                       itemCount, base, extra, expected.size()));
  for (uint32_t i = 0; i < itemCount; ++i) {
    Item got{get16(vlr + 34 + 6 * i), get16(vlr + 36 + 6 * i), get16(vlr + 38 + 6 * i)};
    const Item& want = expected[i];
    if (got.type != want.type || got.size != want.size)
      return fail(format("LASzip item %u is %s of %u bytes; point data format %u needs %s of %u bytes here", i,
                         itemName(got.type), got.size, base, itemName(want.type), want.size));
    // Wave packets were put on the expected list although they cannot be decoded, so that such a
    // file gets this message and not one about a mismatched item.
    if (want.type == kWavePacket13 || want.type == kWavePacket14)
      return fail(format("compressed wave packets (%s) are not supported", itemName(want.type)),
                  QvStatusCode::Unsupported);
    if (got.version != want.version)
      return fail(format("LASzip item %s version %u is not supported (version %u is)", itemName(got.type), got.version,
                         want.version),
                  QvStatusCode::Unsupported);
  }

  decoder_.reset(new ChunkDecoder);
  ChunkDecoder& d = *decoder_;
  if (compressor_ == kCompressorPointwiseChunked) {
    d.pointwise.reset(new PointwiseDecoder(layout.gpsTime, layout.rgb, layout.size, extra));
    // A borrowed pointer for readRecord's short path; decoder_ owns the object. It is set only for
    // point-wise files, and readRecord tells the two kinds apart by it.
    pointwise_ = d.pointwise.get();
  } else {
    d.point14.reset(new Point14Decoder);
    if (layout.rgb >= 0) {
      d.rgb14.reset(new Rgb14Decoder(layout.nir >= 0));
      d.rgbOffset = static_cast<uint32_t>(layout.rgb);
    }
    if (extra > 0) {
      // Extra bytes follow the standard fields of the format directly.
      d.bytesOffset = layout.size;
      d.bytes14.reset(new Byte14Decoder(extra));
    }
  }
  if (compressor_ == kCompressorLayeredChunked) {
    // The number of layers depends on which optional decoders exist, so this has to come after
    // they are created.
    d.layerBytes.assign(d.layerCount(), 0);
    d.layerData.assign(d.layerCount(), nullptr);
  }
  return true;
}

bool LasReader::readChunkTable() {
  uint64_t size = file_.size();
  uint64_t pointData = dataStart_;
  uint8_t b[8];
  if (size - pointData < 8 || !file_.readAt(pointData, b, 8))
    return fail("the LAZ file ends before the offset of its chunk table");
  // The first 8 bytes of the point data hold the position of the chunk table, and the first chunk
  // follows them.
  dataStart_ = pointData + 8;
  dataEnd_ = std::max(dataEnd_, dataStart_);
  int64_t tableAt = static_cast<int64_t>(get64(b));
  // A writer that could not seek back stores the offset at the end of the file.
  if (tableAt == -1 && size >= dataStart_ + 8 && file_.readAt(size - 8, b, 8)) tableAt = static_cast<int64_t>(get64(b));

  chunkStarts_.clear();
  chunkFirsts_.clear();
  // The signed comparison comes first, so that a negative offset is sorted out before the cast
  // makes it huge. The table also needs 8 bytes for its version and count.
  if (tableAt < static_cast<int64_t>(dataStart_) || static_cast<uint64_t>(tableAt) > size - 8) {
    // No usable table (typically a file cut short): the chunks are found by
    // reading them in order.
    if (variableChunks_ && compressor_ == kCompressorPointwiseChunked)
      return fail("the chunk table is missing, and without it point-wise chunks of variable size cannot be found");
    haveTable_ = false;
    chunkStarts_.push_back(dataStart_);
    chunkFirsts_.push_back(0);
    warn("the LAZ file has no chunk table (it may be truncated); points are found by reading in order");
    return true;
  }

  uint64_t table = static_cast<uint64_t>(tableAt);
  if (!file_.readAt(table, b, 8)) return fail("cannot read the chunk table", QvStatusCode::ReadFailed);
  uint32_t version = get32(b);
  uint32_t chunks = get32(b + 4);
  if (version != 0) return fail(format("corrupt chunk table: version %u (only 0 exists)", version));
  // Bounds the number of chunks below: 1000 bytes with 34-byte records can hold at most 29. This
  // also keeps a damaged count from reserving memory out of proportion to the file.
  uint64_t room = table - dataStart_;
  if (chunks == 0 && pointCount_ > 0) return fail("corrupt chunk table: it lists no chunks, but the file has points");
  // Every chunk begins with one uncompressed record.
  if (chunks > room / recordLength())
    return fail(format("corrupt chunk table: it lists %u chunks, but the %llu bytes of point data hold at most %llu",
                       chunks, ull(room), ull(room / recordLength())));
  // Entries beyond those the header's points need are not read.
  uint64_t needed = chunks;
  // Rounded up: 120000 points in chunks of 50000 need (120000 + 49999) / 50000 = 3 entries.
  if (!variableChunks_) needed = std::min<uint64_t>(chunks, (pointCount_ + chunkSize_ - 1) / chunkSize_);

  ByteStream in;
  // A stream of its own leaves stream_ for the points. The table does not state its length in
  // bytes, so the window simply runs to the end of the file.
  in.attachFile(&file_, table + 8, size, 64 * 1024);
  ArithmeticDecoder dec;
  dec.init(&in);
  IntegerDecoder ic(32, 2);
  // One entry more than chunks, because entry i + 1 is also the end of chunk i. With dataStart_
  // 1008, sizes 5000 and 4000, a chunk size of 50000 and 70000 points, the starts are 1008, 6008,
  // 10008 and the first points 0, 50000, 70000.
  chunkStarts_.reserve(needed + 1);
  chunkFirsts_.reserve(needed + 1);
  chunkStarts_.push_back(dataStart_);
  chunkFirsts_.push_back(0);
  uint32_t lastCount = 0, lastBytes = 0;
  uint64_t start = dataStart_, first = 0;
  for (uint64_t i = 0; i < needed; ++i) {
    if (variableChunks_) {
      // Each count is decoded relative to the previous count and each size relative to the
      // previous size. The calls must keep this order, since both come from one coded stream.
      lastCount = static_cast<uint32_t>(ic.decode(dec, static_cast<int32_t>(lastCount), 0));
      if (lastCount == 0) return fail(format("corrupt chunk table: chunk %llu holds no points", ull(i)));
      first += lastCount;
      // Shortening needed ends the loop with the chunk that covers the header's last point.
      if (first >= pointCount_) needed = i + 1;
    } else {
      first += chunkSize_;
    }
    lastBytes = static_cast<uint32_t>(ic.decode(dec, static_cast<int32_t>(lastBytes), 1));
    // Has to come before the size is judged: past the end the decoder is fed zeros, and a table
    // that was merely cut short would be reported as corrupt.
    if (in.overrun()) break;
    if (lastBytes < recordLength())
      return fail(
          format("corrupt chunk table: chunk %llu has %u bytes, fewer than one point record", ull(i), lastBytes));
    start += lastBytes;
    if (start > table)
      return fail(format("corrupt chunk table: chunk %llu would end at byte %llu, past the chunk table at %llu", ull(i),
                         ull(start), ull(table)));
    chunkStarts_.push_back(start);
    // Limited to the header's count, so the entry behind the last chunk can be lower than its
    // nominal end. enterChunk allows for that when it compares counts.
    chunkFirsts_.push_back(std::min(first, pointCount_));
  }
  if (in.overrun()) {
    // The file ends inside the table: it was cut short after its points.
    if (variableChunks_ && compressor_ == kCompressorPointwiseChunked)
      return fail("the chunk table is cut short, and without it point-wise chunks of variable size cannot be found");
    haveTable_ = false;
    // The entries decoded so far are dropped too, and the search starts over from the first chunk.
    chunkStarts_.assign(1, dataStart_);
    chunkFirsts_.assign(1, 0);
    dataEnd_ = table;
    warn("the LAZ file's chunk table is cut short (the file may be truncated); points are found by reading in order");
    return true;
  }
  haveTable_ = true;
  tableChunks_ = needed;
  dataEnd_ = chunkStarts_.back();
  return true;
}

// The array has one entry more than count, the last being the end of the last chunk. It belongs to
// the reader and is gone after close. Files without a table, or without points, give null and 0.
const uint64_t* LasReader::chunkPointStarts(uint64_t& count) const {
  count = open_ && compressed_ && haveTable_ ? tableChunks_ : 0;
  return count != 0 ? chunkFirsts_.data() : nullptr;
}

uint64_t LasReader::firstPointOfChunk(uint64_t chunk) const {
  // With a fixed size the answer is computed and holds for chunks not located yet; with variable
  // sizes chunk must be an index within chunkFirsts_.
  if (!variableChunks_) return chunk * chunkSize_;
  return chunkFirsts_[chunk];
}

// Puts the chunk's first record into record_ and prepares the decoders for the others.
// firstOfChunkPending_ then says that this record has not been handed out yet. nextIndex_ is not
// touched: the caller has to bring it to the chunk's first point.
bool LasReader::enterChunk(uint64_t chunk) {
  // Cleared before anything can fail, so that a chunk entered halfway is never taken for the
  // current one.
  run_ = 0;
  inChunk_ = false;
  firstOfChunkPending_ = false;
  chunkDamage_.clear();
  uint64_t first = firstPointOfChunk(chunk);
  if (first >= pointCount_) return fail(format("chunk %llu lies beyond the points of the file", ull(chunk)));
  if (haveTable_ && chunk >= tableChunks_)
    return fail(format("the file holds only %llu points (its chunk table ends), its header claims %llu",
                       ull(chunkFirsts_[tableChunks_]), ull(pointCount_)));
  uint64_t start = chunkStarts_[chunk];
  // Without a table the chunk's end is unknown, and only the end of the point data limits the
  // reading.
  uint64_t limit = haveTable_ ? chunkStarts_[chunk + 1] : dataEnd_;
  uint32_t length = recordLength();
  if (start >= limit || limit - start < length)
    return fail(format("the file ends after %llu points, its header claims %llu", ull(first), ull(pointCount_)));
  stream_.seek(start, limit);
  if (!stream_.getBytes(record_.data(), length))
    return fail(format("the file ends after %llu points, its header claims %llu", ull(first), ull(pointCount_)));

  ChunkDecoder& d = *decoder_;
  uint64_t count;
  if (compressor_ == kCompressorPointwiseChunked) {
    // Variable point-wise chunks need the table entry after this one; readChunkTable refuses such
    // files when the table is missing or cut short.
    count = variableChunks_ ? chunkFirsts_[chunk + 1] - first : chunkSize_;
    d.pointwise->init(record_.data(), &stream_);
  } else {
    uint32_t inChunk;
    if (!stream_.getU32(inChunk))
      return fail(format("chunk %llu is truncated: the file ends inside its header", ull(chunk)));
    if (inChunk == 0) return fail(format("chunk %llu is damaged: it claims to hold no points", ull(chunk)));
    if (!variableChunks_ && inChunk > chunkSize_)
      return fail(format("chunk %llu is damaged: it claims %u points, more than the chunk size %u", ull(chunk), inChunk,
                         chunkSize_));
    // The chunk that reaches the header's point count is exempt, because its table entry was cut
    // down to that count and may differ from what the chunk really holds.
    if (haveTable_ && variableChunks_ && inChunk != chunkFirsts_[chunk + 1] - first &&
        chunkFirsts_[chunk + 1] != pointCount_)
      return fail(format("chunk %llu holds %u points, the chunk table says %llu", ull(chunk), inChunk,
                         ull(chunkFirsts_[chunk + 1] - first)));
    // 64 bits wide, since the sum of several 32-bit sizes can exceed 32 bits.
    uint64_t total = 0;
    for (uint32_t& bytes : d.layerBytes) {
      if (!stream_.getU32(bytes))
        return fail(format("chunk %llu is truncated: the file ends inside its layer sizes", ull(chunk)));
      total += bytes;
    }
    count = inChunk;
    // Not a failure yet: the text is kept in chunkDamage_, the first record can still be handed
    // out, and decodeNext reports the damage when the second is asked for.
    if (total > stream_.remaining()) {
      // The chunk's first point is complete; the others cannot be decoded.
      chunkDamage_ = format("chunk %llu is truncated: its layers need %llu bytes, %llu remain (the file holds %llu "
                            "points, its header claims %llu)",
                            ull(chunk), ull(total), ull(stream_.remaining()), ull(first + 1), ull(pointCount_));
    } else {
      // Each layer followed by the zeros its decoder may read beyond it.
      d.chunkBytes.resize(static_cast<size_t>(total) + d.layerBytes.size() * Layer::kPadding);
      // Taken after the resize, which may move the bytes. A layer of size 0 still gets a valid
      // pointer, to its padding of zeros.
      uint8_t* at = d.chunkBytes.data();
      for (size_t i = 0; i < d.layerBytes.size(); ++i) {
        if (d.layerBytes[i] > 0 && !stream_.getBytes(at, d.layerBytes[i]))
          return fail(format("chunk %llu is truncated", ull(chunk)));
        d.layerData[i] = at;
        at += d.layerBytes[i];
        std::memset(at, 0, Layer::kPadding);
        at += Layer::kPadding;
      }
      d.initLayered(record_.data());
      uint64_t end = stream_.tell();
      if (haveTable_ && end != limit)
        return fail(format("chunk %llu is damaged: its layers end at byte %llu, the chunk table says %llu", ull(chunk),
                           ull(end), ull(limit)));
      // The layer sizes give away where the next chunk starts without any decoding. The comparison
      // with knownChunks() keeps a chunk that is entered again from being recorded twice.
      if (!haveTable_ && chunk + 1 == knownChunks()) {
        chunkStarts_.push_back(end);
        chunkFirsts_.push_back(first + inChunk);
      }
    }
  }
  // Cuts the last chunk to the header's count: with 120000 points, chunk 2 starts at 100000 and
  // yields 20000 of its nominal 50000.
  count = std::min(count, pointCount_ - first);
  currentChunk_ = chunk;
  pointsLeftInChunk_ = count;
  inChunk_ = true;
  firstOfChunkPending_ = true;
  return true;
}

bool LasReader::decodeNext(uint8_t* record) {
  ChunkDecoder& d = *decoder_;
  bool overrun;
  // Set by enterChunk when the layers are cut off; the points after the first have no data to
  // decode.
  if (!chunkDamage_.empty()) {
    broken_ = true;
    brokenMessage_ = chunkDamage_;
    return fail(brokenMessage_);
  }
  if (compressor_ == kCompressorPointwiseChunked) {
    d.pointwise->decode(record);
    // The point-wise decoder reads from stream_ itself, so the stream's flag tells; layers are
    // read from memory and need their own test.
    overrun = stream_.overrun();
  } else {
    d.decodeLayered(record);
    overrun = d.layeredOverrun();
  }
  if (overrun) return failDamagedPoint();
  return true;
}

bool LasReader::failDamagedPoint() {
  // Without this the next readRecord would take the short path again and decode on instead of
  // repeating the failure.
  run_ = 0;
  broken_ = true;
  brokenMessage_ = format("chunk %llu is truncated or damaged: point %llu cannot be decoded (the header claims %llu)",
                          ull(currentChunk_), ull(nextIndex_), ull(pointCount_));
  return fail(brokenMessage_);
}

// Without a chunk table: reads through the last known chunk to find where
// the next one starts.
bool LasReader::finishChunkForLearning() {
  // The search borrows the reading state: enterChunk replaces record_ and the decoders, and
  // nextIndex_ is moved. Only nextIndex_ is put back at the end; clearing inChunk_ makes the
  // caller enter its chunk afresh.
  uint64_t known = knownChunks();
  uint64_t chunk = known - 1;
  uint64_t saveIndex = nextIndex_;
  nextIndex_ = firstPointOfChunk(chunk);
  // Ends the callers' loops once the last known chunk starts at or behind the header's count.
  if (nextIndex_ >= pointCount_)
    return fail(format("point index beyond the %llu points of the file", ull(pointCount_)));
  bool ok = enterChunk(chunk);
  if (ok && compressor_ == kCompressorPointwiseChunked) {
    // Point-wise chunks end where their last point's bytes end.
    ok = skipInChunk(nextIndex_ + pointsLeftInChunk_);
    // After the skip, stream_ stands right behind the chunk and nextIndex_ at the first point of
    // the next one. For layered chunks enterChunk has already added this entry.
    if (ok) {
      chunkStarts_.push_back(stream_.tell());
      chunkFirsts_.push_back(nextIndex_);
    }
  }
  // A chunk whose end cannot be found (its layers are cut off) ends the search.
  if (ok && knownChunks() == known)
    ok = fail(chunkDamage_.empty() ? format("the end of chunk %llu cannot be found", ull(chunk)) : chunkDamage_);
  nextIndex_ = saveIndex;
  inChunk_ = false;
  return ok;
}

// Decodes the points of the current chunk before index.
bool LasReader::skipInChunk(uint64_t index) {
  bool ok = true;
  while (ok && nextIndex_ < index) {
    // The chunk's first point already lies in record_ undecoded, so passing it costs no decoding.
    // index must not go beyond the points left in the chunk, or the unsigned count below would
    // wrap.
    if (firstOfChunkPending_) firstOfChunkPending_ = false;
    else ok = decodeNext(record_.data());
    --pointsLeftInChunk_;
    ++nextIndex_;
  }
  return ok;
}

bool LasReader::chunkOfPoint(uint64_t index, uint64_t& chunk) {
  if (!variableChunks_) {
    // Point 120000 with chunks of 50000 lies in chunk 2. Without a table the loop then learns one
    // chunk start after the other until that chunk is known.
    chunk = index / chunkSize_;
    while (!haveTable_ && chunk >= knownChunks())
      if (!finishChunkForLearning()) return false;
    return true;
  }
  if (!haveTable_) {
    // The last entry is the first point of the chunk whose end is still unknown, so points before
    // it lie in chunks already located.
    while (index >= chunkFirsts_.back())
      if (!finishChunkForLearning()) return false;
  } else if (index >= chunkFirsts_[tableChunks_]) {
    return fail(format("the file holds only %llu points (its chunk table ends), its header claims %llu",
                       ull(chunkFirsts_[tableChunks_]), ull(pointCount_)));
  }
  // The last chunk whose first point is at or before index.
  auto it = std::upper_bound(chunkFirsts_.begin(), chunkFirsts_.end(), index);
  // For first points 0, 300, 700 and index 300, upper_bound finds the 700 at place 2, which gives
  // chunk 1. The first entry is 0, so the subtraction cannot go below zero.
  chunk = static_cast<uint64_t>(it - chunkFirsts_.begin()) - 1;
  return true;
}

// The pointer handed out leads into record_ or the stream's buffer, so its bytes hold only until
// the next read, seek or close.
bool LasReader::readRecord(const uint8_t*& record) {
  // A count above 0 implies an open, compressed file and an unbroken chunk with that many points
  // left. Whatever ends one of these conditions must set run_ to 0.
  if (run_ != 0) {
    // Inside a sound chunk, past its first point: nothing to check but
    // whether the point's bytes were there.
    bool overrun;
    try {
      if (pointwise_ != nullptr) {
        pointwise_->decode(record_.data());
        overrun = stream_.overrun();
      } else {
        decoder_->decodeLayered(record_.data());
        overrun = decoder_->layeredOverrun();
      }
    } catch (const std::bad_alloc&) {
      run_ = 0;
      broken_ = true;
      brokenMessage_ = "out of memory while decoding";
      return fail(brokenMessage_, QvStatusCode::OutOfMemory);
    }
    if (overrun) return failDamagedPoint();
    --run_;
    --pointsLeftInChunk_;
    ++nextIndex_;
    record = record_.data();
    return true;
  }
  if (!open_) return fail("no file is open for reading", QvStatusCode::InvalidArgument);
  // The decoders' state is of no use after a failure, so reads repeat the message until seek
  // starts a chunk anew.
  if (broken_) return fail(brokenMessage_);
  if (nextIndex_ >= pointCount_) return fail(format("all %llu points have been read", ull(pointCount_)));
  uint32_t length = recordLength();
  if (!compressed_) {
    // A record that lies whole in the buffer is handed out without a copy; one split across two
    // buffer loads is put together in record_.
    const uint8_t* p = stream_.peekAdvance(length);
    if (p == nullptr) {
      if (!stream_.getBytes(record_.data(), length)) {
        // Counts whole records only: 1000 bytes of 34-byte records hold 29 points. The minimum
        // avoids a negative span when dataEnd_ lies before dataStart_.
        uint64_t held = (dataEnd_ - std::min(dataEnd_, dataStart_)) / length;
        return fail(format("the file holds only %llu points, its header claims %llu", ull(held), ull(pointCount_)));
      }
      p = record_.data();
    }
    record = p;
    ++nextIndex_;
    return true;
  }
  try {
    if (!inChunk_ || pointsLeftInChunk_ == 0) {
      uint64_t next = inChunk_ ? currentChunk_ + 1 : 0;
      // Only point-wise chunks get here, as entering a layered chunk already records the start of
      // the next.
      if (inChunk_ && !haveTable_ && next == knownChunks()) {
        // A point-wise chunk read to its end: the next one starts here.
        chunkStarts_.push_back(stream_.tell());
        chunkFirsts_.push_back(nextIndex_);
      }
      // A layered chunk may hold fewer points than the fixed chunk size. If chunk 0 stops after
      // 40000 of 50000, chunk 1 would begin at 50000 and its points would go out under wrong
      // indices, so reading ends here.
      if (next < knownChunks() && firstPointOfChunk(next) != nextIndex_)
        return fail(
            format("the file holds only %llu points, its header claims %llu", ull(nextIndex_), ull(pointCount_)));
      if (!enterChunk(next)) {
        broken_ = true;
        brokenMessage_ = error_;
        return false;
      }
    }
    if (firstOfChunkPending_) {
      firstOfChunkPending_ = false;
    } else if (!decodeNext(record_.data())) {
      return false;
    }
  } catch (const std::bad_alloc&) {
    broken_ = true;
    brokenMessage_ = "out of memory while decoding";
    return fail(brokenMessage_, QvStatusCode::OutOfMemory);
  }
  --pointsLeftInChunk_;
  ++nextIndex_;
  record = record_.data();
  // The rest of a sound chunk goes the direct way.
  if (!firstOfChunkPending_ && chunkDamage_.empty()) run_ = pointsLeftInChunk_;
  return true;
}

bool LasReader::seek(uint64_t index) {
  // Forces the next read through the full checks, even when this seek is refused and the position
  // stays as it was.
  run_ = 0;
  if (!open_) return fail("no file is open for reading", QvStatusCode::InvalidArgument);
  if (index >= pointCount_)
    return fail(format("cannot seek to point %llu: the file has %llu points", ull(index), ull(pointCount_)),
                QvStatusCode::InvalidArgument);
  // Remembered because a decoder that failed cannot go on: its chunk is entered again even if
  // index lies further ahead in it.
  bool wasBroken = broken_;
  broken_ = false;
  if (!compressed_) {
    // Past the records the file holds, the next read reports the shortfall.
    uint64_t held = (dataEnd_ - std::min(dataEnd_, dataStart_)) / recordLength();
    stream_.seek(index < held ? dataStart_ + index * recordLength() : dataEnd_, dataEnd_);
    nextIndex_ = index;
    return true;
  }
  bool ok;
  try {
    uint64_t chunk = 0;
    // Has to run before the test below, since learning chunk starts moves the stream and clears
    // inChunk_.
    ok = chunkOfPoint(index, chunk);
    // Ahead in the chunk being read, decoding goes on from where it is.
    bool ahead = ok && inChunk_ && !wasBroken && chunk == currentChunk_ && index >= nextIndex_ &&
                 index - nextIndex_ < pointsLeftInChunk_;
    // With chunks of 50000 and point 100 next, a seek to 150 decodes 50 points onward, one to 50
    // starts chunk 0 over, and one to 50100 enters chunk 1 and skips 100 points.
    if (ok && !ahead && (ok = enterChunk(chunk))) {
      nextIndex_ = firstPointOfChunk(chunk);
      // The chunk number came from the fixed size, but the chunk itself may hold fewer points than
      // that.
      if (index - nextIndex_ >= pointsLeftInChunk_)
        ok = fail(format("the file holds only %llu points, its header claims %llu",
                         ull(nextIndex_ + pointsLeftInChunk_), ull(pointCount_)));
    }
    // Stops before the point itself, which the next readRecord decodes, or takes from record_ if
    // it is the chunk's first.
    if (ok) ok = skipInChunk(index);
  } catch (const std::bad_alloc&) {
    ok = fail("out of memory while decoding", QvStatusCode::OutOfMemory);
  }
  if (!ok) {
    // After a failed seek the position is undefined, so reads repeat this error instead of
    // returning points from somewhere else.
    broken_ = true;
    brokenMessage_ = error_;
    inChunk_ = false;
    return false;
  }
  nextIndex_ = index;
  return true;
}

}  // namespace Korveth::Nexmora::Laszip
