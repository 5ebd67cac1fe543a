/*
 * Reads an existing scan file's header fields from fixed offsets in one short read from the start
 * of the file. Size, read and magic are checked before any field is set, so each failure returns
 * the defaults. The structured flag is the exception: it comes from a separate engine query on the
 * path.
 */
#include "import/ScanFileHeaderInfo.h"

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/engine/VoxelTreeRunTime.h"

namespace Korveth::Nexmora::ImportExport {

namespace {

constexpr size_t kTranslationOffset = 16;
constexpr size_t kRotationOffset = 40;
constexpr size_t kBoxOffset = 160;
constexpr size_t kColorOffset = 224;
constexpr size_t kIntensityOffset = 226;
// Every field lies in the first bytes of the header block.
constexpr size_t kFieldBytes = kIntensityOffset + 1;

// Copied bytewise because the buffer gives no alignment for a double.
double readDouble(const uint8_t* bytes) {
  double value = 0.0;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

Foundation::QvVector3T<double> readVector(const uint8_t* bytes) {
  return {readDouble(bytes), readDouble(bytes + 8), readDouble(bytes + 16)};
}

}  // namespace

ScanFileHeaderInfo readScanFileHeaderInfo(const std::wstring& path) {
  ScanFileHeaderInfo info;
  std::error_code ec;
  const std::filesystem::path file(path);
  const uintmax_t size = std::filesystem::file_size(file, ec);
  // On an error file_size returns the largest uintmax_t, which would pass the size test alone, so
  // the error code is tested too.
  if (ec || size < kScanFileHeaderMinimumSize) return info;
  std::array<uint8_t, kFieldBytes> bytes{};
  std::ifstream in(file, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()))) return info;
  if (std::memcmp(bytes.data(), "KVOCT", 5) != 0) return info;
  info.translation = readVector(bytes.data() + kTranslationOffset);
  info.rotation = readVector(bytes.data() + kRotationOffset);
  // The maximum corner follows three doubles after the minimum, at 160 + 24 = 184.
  info.box = Foundation::QvBox(readVector(bytes.data() + kBoxOffset), readVector(bytes.data() + kBoxOffset + 24));
  info.hasColor = bytes[kColorOffset];
  info.hasIntensity = bytes[kIntensityOffset];
  info.structured = Engine::VoxelTreeRunTime::isStructuredScan(path) == Foundation::QV_SUCCESS ? 1 : 0;
  return info;
}

}  // namespace Korveth::Nexmora::ImportExport
