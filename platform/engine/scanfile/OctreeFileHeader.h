#pragma once
// OctreeFileHeader: the fixed 98,605-byte block at the start of every scan
// file (.qvs), kept as its raw bytes with typed accessors for each field.
// FORMAT.md beside this header lists every byte. All numbers are
// little-endian; the accessors read and write unaligned values, so the block
// can be filled straight from a file and written back unchanged.
//
// A default-constructed header is all zero (no magic); initializeCurrent()
// gives the header of a new, empty scan of the current version.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/common/QvBox.h"
#include "platform/common/QvCode.h"
#include "platform/common/QvTextHash.h"
#include "platform/common/QvUUID.h"
#include "platform/common/QvVector3T.h"

namespace Korveth::Nexmora::Engine {

using Foundation::QvBox;
using Foundation::QvCode;
using Foundation::QvUUID;
using Foundation::QvVector3T;

// Attribute bits (header offset 72). The low six name the attributes a scan
// has; the two above them say how two of the columns are encoded.
enum QvsAttributeBits : uint32_t {
  QVS_ATTR_RGB = 1u,
  QVS_ATTR_NORMALS = 2u,
  QVS_ATTR_INTENSITY = 4u,
  QVS_ATTR_TIMESTAMPS = 8u,
  QVS_ATTR_SEGMENTS = 16u,
  QVS_ATTR_CLASSIFICATION = 32u,
  QVS_ATTR_COLOUR_ALPHA = 64u,      // colour column holds RGBA (4 bytes), else RGB (3 bytes)
  QVS_ATTR_INTENSITY_FLOAT = 128u,  // intensity column holds f32, else u16 over the header's range
  QVS_ATTR_KNOWN = 255u,
};

class OctreeFileHeader {
 public:
  static constexpr size_t kSize = 98605;
  static constexpr uint32_t kVersion = 3;
  static constexpr uint32_t kSubversion = 2;
  static constexpr double kDefaultPositionQuantum = 0.0001;

  // Byte offsets of the fields.
  static constexpr size_t kMagicOffset = 0;
  static constexpr size_t kVersionOffset = 8;
  static constexpr size_t kSubversionOffset = 12;
  static constexpr size_t kTranslationOffset = 16;
  static constexpr size_t kRotationOffset = 40;
  static constexpr size_t kPointCountOffset = 64;
  static constexpr size_t kAttributeBitsOffset = 72;
  static constexpr size_t kLidarOffset = 76;
  static constexpr size_t kStructuredOffset = 77;
  static constexpr size_t kSegmentInfoOffset = 78;
  static constexpr size_t kIntensityMinOffset = 80;
  static constexpr size_t kIntensityMaxOffset = 84;
  static constexpr size_t kRangeImageWidthOffset = 88;
  static constexpr size_t kRangeImageHeightOffset = 92;
  static constexpr size_t kAnglesOffset = 96;
  static constexpr size_t kProviderOffset = 128;
  static constexpr size_t kContainerCountOffset = 132;
  static constexpr size_t kTableOffsetOffset = 136;
  static constexpr size_t kPreviewOffsetOffset = 144;
  static constexpr size_t kPreviewSizeOffset = 152;
  static constexpr size_t kBoundingBoxOffset = 160;
  static constexpr size_t kScanUuidOffset = 208;
  static constexpr size_t kHasColourOffset = 224;
  static constexpr size_t kHasIntensityOffset = 226;
  static constexpr size_t kSegmentCountOffset = 228;
  static constexpr size_t kClassBitmapOffset = 232;
  static constexpr size_t kIdentifierOffset = 264;
  static constexpr size_t kIdentifierUnits = 128;  // UTF-16 units, NUL included
  static constexpr size_t kNodeNameOffset = 520;
  static constexpr size_t kNodeNameUnits = 256;  // UTF-16 units, NUL included
  static constexpr size_t kCoordinateSystemOffset = 1032;
  static constexpr size_t kCoordinateSystemBytes = 4096;  // UTF-8, NUL included
  static constexpr size_t kPositionQuantumOffset = 5128;
  static constexpr size_t kLongCoordinateSystemOffsetOffset = 5136;
  static constexpr size_t kLongCoordinateSystemSizeOffset = 5144;

  // Bytes of the block up to the end of its last field; the rest of the block
  // is reserved (written as zeros, never read back).
  static constexpr size_t kFieldBytes = kLongCoordinateSystemSizeOffset + 8;

  OctreeFileHeader() noexcept : bytes_{} {}
  // A header for a reader that fills only the fields: they start cleared, the
  // reserved bytes after them are left as the allocation gives them, so
  // opening a scan touches a few kilobytes of the block instead of all of it.
  struct FieldsOnly {};
  explicit OctreeFileHeader(FieldsOnly) noexcept { std::fill_n(bytes_.begin(), kFieldBytes, uint8_t{0}); }

  // Clears every byte, then sets the magic, version 3, subversion 2, the
  // default position quantum and the empty intensity range (1, 0).
  void initializeCurrent() noexcept;

  uint8_t* data() noexcept { return bytes_.data(); }
  const uint8_t* data() const noexcept { return bytes_.data(); }
  static constexpr size_t size() noexcept { return kSize; }

  // "KVOCT" at offset 0 (bytes 5 to 7 stay zero).
  bool hasMagic() const noexcept;
  // The same test on the first kProbeBytes bytes of a file, which also hold
  // the version and subversion (little-endian at their offsets): enough to
  // answer a probe without reading the whole block.
  static constexpr size_t kProbeBytes = kSubversionOffset + 4;
  static bool hasMagic(const uint8_t* first) noexcept;
  void setMagic() noexcept;

  uint32_t getVersion() const noexcept { return get<uint32_t>(kVersionOffset); }
  void setVersion(uint32_t v) noexcept { put(kVersionOffset, v); }
  uint32_t getSubversion() const noexcept { return get<uint32_t>(kSubversionOffset); }
  void setSubversion(uint32_t v) noexcept { put(kSubversionOffset, v); }

  // Scan-to-world transform: translation and Euler angles in radians,
  // R = Rz(z) * Ry(y) * Rx(x).
  QvVector3T<double> getTranslation() const noexcept { return getVector(kTranslationOffset); }
  void setTranslation(const QvVector3T<double>& t) noexcept { putVector(kTranslationOffset, t); }
  QvVector3T<double> getRotation() const noexcept { return getVector(kRotationOffset); }
  void setRotation(const QvVector3T<double>& r) noexcept { putVector(kRotationOffset, r); }

  uint64_t getPointCount() const noexcept { return get<uint64_t>(kPointCountOffset); }
  void setPointCount(uint64_t n) noexcept { put(kPointCountOffset, n); }
  uint32_t getAttributeBits() const noexcept { return get<uint32_t>(kAttributeBitsOffset); }
  void setAttributeBits(uint32_t bits) noexcept { put(kAttributeBitsOffset, bits); }
  bool hasAttribute(uint32_t bit) const noexcept { return (getAttributeBits() & bit) != 0; }

  uint8_t getLidar() const noexcept { return bytes_[kLidarOffset]; }
  void setLidar(uint8_t v) noexcept { bytes_[kLidarOffset] = v; }
  uint8_t getStructured() const noexcept { return bytes_[kStructuredOffset]; }
  void setStructured(uint8_t v) noexcept { bytes_[kStructuredOffset] = v; }
  uint8_t getSegmentInfo() const noexcept { return bytes_[kSegmentInfoOffset]; }
  void setSegmentInfo(uint8_t v) noexcept { bytes_[kSegmentInfoOffset] = v; }

  // Intensity range of the points (minimum > maximum: no intensity).
  float getIntensityMin() const noexcept { return get<float>(kIntensityMinOffset); }
  void setIntensityMin(float v) noexcept { put(kIntensityMinOffset, v); }
  float getIntensityMax() const noexcept { return get<float>(kIntensityMaxOffset); }
  void setIntensityMax(float v) noexcept { put(kIntensityMaxOffset, v); }

  int32_t getRangeImageWidth() const noexcept { return get<int32_t>(kRangeImageWidthOffset); }
  void setRangeImageWidth(int32_t v) noexcept { put(kRangeImageWidthOffset, v); }
  int32_t getRangeImageHeight() const noexcept { return get<int32_t>(kRangeImageHeightOffset); }
  void setRangeImageHeight(int32_t v) noexcept { put(kRangeImageHeightOffset, v); }

  // Angular extent of a structured scan, radians: minimum and maximum
  // azimuth, minimum and maximum elevation (index 0 to 3).
  double getAngle(size_t i) const noexcept { return get<double>(kAnglesOffset + 8 * (i & 3)); }
  void setAngle(size_t i, double v) noexcept { put(kAnglesOffset + 8 * (i & 3), v); }

  uint32_t getProvider() const noexcept { return get<uint32_t>(kProviderOffset); }
  void setProvider(uint32_t v) noexcept { put(kProviderOffset, v); }
  uint32_t getContainerCount() const noexcept { return get<uint32_t>(kContainerCountOffset); }
  void setContainerCount(uint32_t v) noexcept { put(kContainerCountOffset, v); }
  uint64_t getTableOffset() const noexcept { return get<uint64_t>(kTableOffsetOffset); }
  void setTableOffset(uint64_t v) noexcept { put(kTableOffsetOffset, v); }
  uint64_t getPreviewOffset() const noexcept { return get<uint64_t>(kPreviewOffsetOffset); }
  void setPreviewOffset(uint64_t v) noexcept { put(kPreviewOffsetOffset, v); }
  uint64_t getPreviewSize() const noexcept { return get<uint64_t>(kPreviewSizeOffset); }
  void setPreviewSize(uint64_t v) noexcept { put(kPreviewSizeOffset, v); }

  // Box of the stored (decoded) positions in the scan frame.
  QvBox getBoundingBox() const noexcept;
  void setBoundingBox(const QvBox& box) noexcept;

  QvUUID getScanUuid() const noexcept;
  void setScanUuid(const QvUUID& id) noexcept;

  bool getHasColour() const noexcept { return bytes_[kHasColourOffset] != 0; }
  void setHasColour(bool v) noexcept { bytes_[kHasColourOffset] = v ? 1 : 0; }
  bool getHasIntensity() const noexcept { return bytes_[kHasIntensityOffset] != 0; }
  void setHasIntensity(bool v) noexcept { bytes_[kHasIntensityOffset] = v ? 1 : 0; }

  uint16_t getSegmentCount() const noexcept { return get<uint16_t>(kSegmentCountOffset); }
  void setSegmentCount(uint16_t v) noexcept { put(kSegmentCountOffset, v); }

  // Classification values present in the scan: bit c of the 256-bit map.
  bool hasClass(uint8_t c) const noexcept { return (bytes_[kClassBitmapOffset + c / 8] >> (c % 8)) & 1u; }
  void setClass(uint8_t c, bool present) noexcept;

  // The identifier text (legacy form of the scan UUID), UTF-16 in the file.
  std::wstring getIdentifier() const;
  void setIdentifier(std::wstring_view text) noexcept;  // cut at 127 units
  // The scan's node name, UTF-16 in the file.
  std::wstring getNodeName() const;
  void setNodeName(std::wstring_view text) noexcept;  // cut at 255 units
  // The original coordinate system as stored inline (UTF-8 in the file). A
  // text of 4,096 bytes or more is stored after the container table instead
  // (getLongCoordinateSystem*), and the inline field stays empty.
  std::wstring getInlineCoordinateSystem() const;
  // False (field untouched) when the UTF-8 form needs 4,096 bytes or more.
  bool setInlineCoordinateSystem(std::wstring_view text) noexcept;
  uint64_t getLongCoordinateSystemOffset() const noexcept { return get<uint64_t>(kLongCoordinateSystemOffsetOffset); }
  uint64_t getLongCoordinateSystemSize() const noexcept { return get<uint64_t>(kLongCoordinateSystemSizeOffset); }
  void setLongCoordinateSystem(uint64_t offset, uint64_t size) noexcept {
    put(kLongCoordinateSystemOffsetOffset, offset);
    put(kLongCoordinateSystemSizeOffset, size);
  }

  // Edge of the position grid in metres (scan frame).
  double getPositionQuantum() const noexcept { return get<double>(kPositionQuantumOffset); }
  void setPositionQuantum(double q) noexcept { put(kPositionQuantumOffset, q); }

  template <class T>
  T get(size_t offset) const noexcept;
  template <class T>
  void put(size_t offset, T value) noexcept;

 private:
  QvVector3T<double> getVector(size_t offset) const noexcept;
  void putVector(size_t offset, const QvVector3T<double>& v) noexcept;
  std::wstring getUtf16(size_t offset, size_t units) const;
  void putUtf16(size_t offset, size_t units, std::wstring_view text) noexcept;

  std::array<uint8_t, kSize> bytes_;
};

static_assert(sizeof(OctreeFileHeader) == OctreeFileHeader::kSize, "the header block is exactly its bytes");

// The result of probing a scan file from what its first bytes say: a file
// of at most 98,605 bytes or without the magic 100001; version above 3
// 100005, below 3 100004; version 3 with subversion 2 100, with subversion 1
// 100003, with any other subversion 100004.
QvCode scanFileProbeCode(uint64_t fileSize, bool hasMagic, uint32_t version, uint32_t subversion) noexcept;
// The same from the first OctreeFileHeader::kProbeBytes bytes of the file.
QvCode scanFileProbeCode(uint64_t fileSize, const uint8_t* first) noexcept;

// Opens the file read-only, reads its header block and answers the probe
// code above; 100001 when the file cannot be opened or read. `header`, when
// given, receives the block that was read.
QvCode probeScanFile(std::wstring_view path, OctreeFileHeader* header = nullptr);
// The probe code of the file at `path` from its leading fields, in one open
// (open, fstat, pread, close: a project load probes every scan); no value
// when no regular file is there (nothing, a folder, a pipe). A regular file
// that cannot be opened or read answers 100001.
std::optional<QvCode> probeRegularScanFile(std::wstring_view path);

// For the scope's life, probeRegularScanFile on this thread answers each path
// from its first probe in the scope: a project load reads the scan list from
// both parses of its document, and the files do not change between the two.
// The engine's open of a scan reads and checks its header on its own.
class ScanProbeMemo {
 public:
  ScanProbeMemo() noexcept;
  ~ScanProbeMemo();
  ScanProbeMemo(const ScanProbeMemo&) = delete;
  ScanProbeMemo& operator=(const ScanProbeMemo&) = delete;

  // The memo of this thread's innermost scope, or null.
  static ScanProbeMemo* current() noexcept;
  // The answer kept for the path, or null.
  const std::optional<QvCode>* find(std::wstring_view path) const noexcept;
  // Keeps the answer; without memory for it, nothing is kept.
  void keep(std::wstring_view path, std::optional<QvCode> code) noexcept;

 private:
  ScanProbeMemo* previous_;
  std::unordered_map<std::wstring, std::optional<QvCode>, Foundation::QvWideTextHash, std::equal_to<>> answers_;
};

// ---- inline accessors ----

template <class T>
inline T OctreeFileHeader::get(size_t offset) const noexcept {
  T value{};
  if (offset + sizeof(T) <= kSize) __builtin_memcpy(&value, bytes_.data() + offset, sizeof(T));
  return value;
}

template <class T>
inline void OctreeFileHeader::put(size_t offset, T value) noexcept {
  if (offset + sizeof(T) <= kSize) __builtin_memcpy(bytes_.data() + offset, &value, sizeof(T));
}

}  // namespace Korveth::Nexmora::Engine
