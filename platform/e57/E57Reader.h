#pragma once
// E57Reader: reads the 3-D scans of an E57 file (ASTM E2807): the file
// header, the paged physical layer with its CRC-32C checksums, the XML
// section and the compressed vectors of the `data3D` scans.
//
// Opening reads the header and the XML section (every page checked) and
// describes each `data3D` scan (E57ScanInfo). Records are decoded on demand
// by an E57RecordReader over a range of one scan's records; several record
// readers of one E57Reader may run at the same time on different threads
// (the E57Reader is read-only after open and reads the file with pread).
//
// Files are untrusted: every length, offset and count read from the file is
// checked against the file's size before it is used (no allocation is sized
// by a file value that was not checked), the XML section is parsed without
// external entities, with bounded entity expansion and bounded nesting, and
// a page whose checksum fails makes the read that touches it fail with
// E57Status::BadChecksum. Nothing is cached beyond the XML section's
// description and one bounded buffer per record reader.
//
// Images2D and the other optional parts of the format are not read.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Korveth::Nexmora::E57 {

enum class E57Status : int {
  Ok = 0,
  NotE57,        // no "ASTM-E57" signature, or a header that no E57 file has
  BadChecksum,   // a page's CRC-32C does not match
  Truncated,     // the file is shorter than its header or a section says
  BadXml,        // the XML section is not well-formed or breaks a limit
  BadStructure,  // the XML or a binary section does not describe a valid E57
  Unsupported,   // valid E57 that this reader does not decode (a codec other than bit-packing)
  OutOfMemory,
  IoError,  // the file could not be opened or read
};

// The text of a status, for messages ("bad checksum", ...).
const char* describe(E57Status status) noexcept;

// The fields a scan's records can carry (bits of E57ScanInfo::fields).
enum E57Field : uint32_t {
  kCartesianX = 1u << 0,
  kCartesianY = 1u << 1,
  kCartesianZ = 1u << 2,
  kCartesianInvalidState = 1u << 3,
  kSphericalRange = 1u << 4,
  kSphericalAzimuth = 1u << 5,
  kSphericalElevation = 1u << 6,
  kSphericalInvalidState = 1u << 7,
  kIntensity = 1u << 8,
  kIsIntensityInvalid = 1u << 9,
  kColorRed = 1u << 10,
  kColorGreen = 1u << 11,
  kColorBlue = 1u << 12,
  kIsColorInvalid = 1u << 13,
  kRowIndex = 1u << 14,
  kColumnIndex = 1u << 15,
  kTimeStamp = 1u << 16,
  kIsTimeStampInvalid = 1u << 17,
  kReturnIndex = 1u << 18,
  kReturnCount = 1u << 19,
};
inline constexpr uint32_t kCartesian = kCartesianX | kCartesianY | kCartesianZ;
inline constexpr uint32_t kSpherical = kSphericalRange | kSphericalAzimuth | kSphericalElevation;
inline constexpr uint32_t kColor = kColorRed | kColorGreen | kColorBlue;

struct E57Interval {
  double minimum = 0.0;
  double maximum = 0.0;
  bool present = false;
};

// The rigid-body transform from the scan's own frame to the file's frame:
// p' = R(rotation) p + translation. The rotation quaternion (w, x, y, z) is
// normalised; identity when the scan has no pose.
struct E57Pose {
  std::array<double, 4> rotation{1.0, 0.0, 0.0, 0.0};
  std::array<double, 3> translation{0.0, 0.0, 0.0};
  bool present = false;
};

struct E57ScanInfo {
  std::string guid;
  std::string name;  // as the file gives it (untrusted), empty when missing
  std::string description;
  uint64_t recordCount = 0;
  uint32_t fields = 0;  // E57Field bits of the prototype
  E57Pose pose;
  // cartesianBounds (x, y, z) and sphericalBounds' range; present only when
  // the file records them.
  std::array<E57Interval, 3> cartesianBounds;
  E57Interval rangeBounds;
  // intensityLimits and colorLimits (red, green, blue) when the file records
  // them; otherwise the bounds of the prototype's field when it has bounds
  // (Integer and ScaledInteger always do, Float when it states them).
  E57Interval intensityLimits;
  std::array<E57Interval, 3> colorLimits;
  // The grid of a gridded scan: indexBounds when recorded, otherwise the
  // bounds of the prototype's rowIndex and columnIndex fields.
  E57Interval rowIndexBounds;
  E57Interval columnIndexBounds;

  bool isGridded() const noexcept { return (fields & kRowIndex) != 0 && (fields & kColumnIndex) != 0; }
};

// Decoded records, one array per field (structure of arrays). After a read,
// the arrays of the fields the scan has hold `count` values each; the others
// are empty. Scaled integers are scaled (raw * scale + offset), integers are
// given as their values, floats as read (single precision widened).
struct E57PointBatch {
  size_t count = 0;
  std::vector<double> cartesianX, cartesianY, cartesianZ;
  std::vector<double> sphericalRange, sphericalAzimuth, sphericalElevation;
  std::vector<uint8_t> cartesianInvalidState, sphericalInvalidState;  // 0 valid, 1 direction only, 2 invalid
  std::vector<double> intensity;
  std::vector<uint8_t> isIntensityInvalid;
  std::vector<double> colorRed, colorGreen, colorBlue;
  std::vector<uint8_t> isColorInvalid;
  std::vector<int64_t> rowIndex, columnIndex;
  std::vector<double> timeStamp;
  std::vector<uint8_t> isTimeStampInvalid;
  std::vector<int64_t> returnIndex, returnCount;
};

// Decodes the records [begin, end) of one scan, in order.
class E57RecordReader {
 public:
  virtual ~E57RecordReader() = default;
  // Decodes the next records, at most `maxRecords`, into `batch` (its arrays
  // are resized, their capacity kept): the number decoded. 0 at the end of
  // the range, and on failure; status() then tells which.
  virtual size_t read(E57PointBatch& batch, size_t maxRecords) = 0;
  virtual E57Status status() const noexcept = 0;
  // Records decoded so far, counted from the range's begin.
  virtual uint64_t recordsRead() const noexcept = 0;
  // Bytes of the file read so far (progress).
  virtual uint64_t bytesRead() const noexcept = 0;
};

class E57Reader {
 public:
  virtual ~E57Reader() = default;

  // Opens the file (UTF-8 on the system call), checks its header and reads
  // its XML section. Null with `status` set on failure; a file that does not
  // start with the signature gives NotE57.
  static std::unique_ptr<E57Reader> open(const std::wstring& path, E57Status& status);
  // The same over bytes in memory (tests and fuzzing); the bytes must outlive
  // the reader.
  static std::unique_ptr<E57Reader> openMemory(const void* data, size_t size, E57Status& status);

  // Whether the path's file starts with the E57 signature (reads 8 bytes).
  static bool hasSignature(const std::wstring& path);

  virtual const std::string& getGuid() const noexcept = 0;
  virtual uint64_t getFileSize() const noexcept = 0;
  virtual const std::vector<E57ScanInfo>& getScans() const noexcept = 0;

  // Record boundaries that split the scan's records into at most `maxRanges`
  // ranges that can be decoded apart, of roughly equal size: a list
  // {0, b1, ..., recordCount} (just {0, recordCount} when the scan cannot be
  // split, {0} for a scan of no records). Reads the packet headers of the
  // scan's compressed vector; empty with `status` set when they are damaged.
  virtual std::vector<uint64_t> splitRecords(size_t scan, unsigned maxRanges, E57Status& status) const = 0;

  // A reader of the records [begin, end) of scan `scan` (end <= recordCount);
  // null with `status` set when the scan's binary section is damaged.
  virtual std::unique_ptr<E57RecordReader> openRecords(size_t scan, uint64_t begin, uint64_t end,
                                                       E57Status& status) const = 0;
};

// The CRC-32C (Castagnoli) of the bytes, as E57 pages store it; hardware
// accelerated.
uint32_t crc32c(const void* data, size_t size) noexcept;

// Checks `count` whole pages of `pageSize` bytes (at least 8) laid out back
// to back, each ending in the checksum of the rest, most significant byte
// first: good[i] becomes 1 for a page whose checksum matches, else 0. The
// number of good pages. Pages are checked three at a time where the
// processor has SSE4.2.
uint64_t checkPages(const void* pages, uint64_t count, uint64_t pageSize, uint8_t* good) noexcept;

}  // namespace Korveth::Nexmora::E57
