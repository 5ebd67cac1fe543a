#pragma once
// The byte layout of the raster cache file (described in RasterFile.h),
// shared by its writer and its reader: the 220-byte header and the 58-byte
// tile record, encoded and decoded field by field in one place.
#include <array>
#include <cstdint>
#include <cstring>

#include "platform/common/QvByteOrder.h"
#include "structured/RasterFile.h"

namespace Korveth::Nexmora::Data::rasterlayout {

// The tile record's sizes and pixel count are 16-bit.
inline constexpr uint64_t kMaxTileBytes = 65535;

// Little-endian field cursor.
template <class T>
inline void put(uint8_t*& out, T value) {
  Foundation::storeLittleEndian(out, value);
  out += sizeof value;
}

template <class T>
inline T get(const uint8_t*& in) {
  T value = Foundation::loadLittleEndian<T>(in);
  in += sizeof value;
  return value;
}

inline uint64_t ceilDiv(uint64_t a, uint64_t b) { return b == 0 ? 0 : a / b + (a % b != 0); }

// The header fields after the magic, in file order.
struct RasterHeader {
  uint32_t version = RasterFile::kVersion;
  std::array<uint32_t, 2> reserved{};
  std::array<double, 3> azimuth{};    // the spherical model's azimuth parameters
  std::array<double, 3> elevation{};  // and its elevation parameters
  uint32_t tileSide = 0;
  double rangeQuantum = 0.0;
  double targetPrecision = 0.0;
  std::array<double, 16> matrix{};
  uint32_t reservedTail = 1;
};

// Writes the magic and the fields: RasterFile::kHeaderSize bytes.
inline void encodeHeader(const RasterHeader& h, uint8_t* out) {
  std::memcpy(out, RasterFile::kMagic.data(), RasterFile::kMagic.size());
  out += RasterFile::kMagic.size();
  put<uint32_t>(out, h.version);
  for (uint32_t v : h.reserved) put<uint32_t>(out, v);
  for (double v : h.azimuth) put<double>(out, v);
  for (double v : h.elevation) put<double>(out, v);
  put<uint32_t>(out, h.tileSide);
  put<double>(out, h.rangeQuantum);
  put<double>(out, h.targetPrecision);
  for (double v : h.matrix) put<double>(out, v);
  put<uint32_t>(out, h.reservedTail);
}

// Reads RasterFile::kHeaderSize bytes; false when the magic is not there.
inline bool decodeHeader(const uint8_t* in, RasterHeader& h) {
  if (std::memcmp(in, RasterFile::kMagic.data(), RasterFile::kMagic.size()) != 0) return false;
  in += RasterFile::kMagic.size();
  h.version = get<uint32_t>(in);
  for (uint32_t& v : h.reserved) v = get<uint32_t>(in);
  for (double& v : h.azimuth) v = get<double>(in);
  for (double& v : h.elevation) v = get<double>(in);
  h.tileSide = get<uint32_t>(in);
  h.rangeQuantum = get<double>(in);
  h.targetPrecision = get<double>(in);
  for (double& v : h.matrix) v = get<double>(in);
  h.reservedTail = get<uint32_t>(in);
  return true;
}

// A tile record: RasterFile::kTileRecordSize bytes.
inline void encodeTileRecord(const RasterTileRecord& record, uint8_t* out) {
  put<uint16_t>(out, record.totalSize);
  put<uint16_t>(out, record.rangeSize);
  put<uint16_t>(out, record.azimuthSize);
  put<uint16_t>(out, record.elevationSize);
  put<uint16_t>(out, record.pixelCount);
  for (double v : record.box) put<double>(out, v);
}

inline void decodeTileRecord(const uint8_t* in, RasterTileSizes& sizes, RasterBox& box) {
  sizes.totalSize = get<uint16_t>(in);
  sizes.rangeSize = get<uint16_t>(in);
  sizes.azimuthSize = get<uint16_t>(in);
  sizes.elevationSize = get<uint16_t>(in);
  sizes.pixelCount = get<uint16_t>(in);
  for (double& v : box) v = get<double>(in);
}

static_assert(RasterFile::kHeaderSize == 8 + 4 + 8 + 48 + 4 + 8 + 8 + 128 + 4);
static_assert(RasterFile::kTileRecordSize == 5 * 2 + 48);

}  // namespace Korveth::Nexmora::Data::rasterlayout
