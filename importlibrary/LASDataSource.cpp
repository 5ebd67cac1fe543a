/*
 * Serves the points of a LAS or LAZ file one at a time. open() takes the point count, format,
 * coordinate codes and WKT from the header; readNextPoint() then moves the reader's single point
 * record forward, and the getters decode whatever that record holds, so they describe the point
 * read last. For parallel reading, getReadRanges() cuts the file into ranges and openRange() makes
 * an independent source for one of them. Both share a cached layout and colour search guarded by
 * splitMutex_, and these work through readers of their own, so the position of reader_ is never
 * disturbed.
 */
#include "importlibrary/LASDataSource.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>

#include "importlibrary/ImportThreads.h"
#include "platform/common/QvCode.h"
#include "platform/common/QvUtf8.h"
#include "platform/filesystem/QvFileSystem.h"
#include "platform/spatialreference/QvSpatialReferenceUtils.h"

namespace Korveth::Nexmora::ImportExport {

using Foundation::QvScanMetaData;

namespace {

constexpr uint16_t kGeoKeyDirectoryRecord = 34735;
constexpr uint16_t kWktRecord = 2112;
constexpr uint16_t kKeyGeographicSystem = 2048;
constexpr uint16_t kKeyGeographicLinearUnits = 2052;
constexpr uint16_t kKeyGeographicAngularUnits = 2054;
constexpr uint16_t kKeyProjectedSystem = 3072;
constexpr uint16_t kKeyProjectedLinearUnits = 3076;

// Runs of an uncompressed file read by one reader are at least this long:
// shorter ones cost more in set-up than they gain.
constexpr uint64_t kMinRangePoints = uint64_t(1) << 16;

// Joins two bytes, low byte first, without needing an aligned pointer: the bytes 0x00 0x0C give
// 0x0C00, which is 3072.
uint16_t word(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Works on VLRs and extended VLRs alike, as both structs name these fields the same.
template <class Record>
bool isProjectionRecord(const Record& vlr, uint16_t recordId) {
  static constexpr char kUserId[] = "LASF_Projection";  // 15 characters, NUL-padded to 16
  // The 15 characters and the closing NUL are tested apart, so an ID that merely begins with this
  // text but fills all 16 bytes does not match.
  return std::memcmp(vlr.user_id, kUserId, sizeof kUserId - 1) == 0 && vlr.user_id[15] == '\0' &&
         vlr.record_id == recordId;
}

bool isProjectionRecord(const laszip_vlr_struct& vlr) { return isProjectionRecord(vlr, kGeoKeyDirectoryRecord); }

// The text of a WKT record: its bytes up to the first NUL (the record is
// NUL-terminated), as UTF-8.
template <class Record>
std::wstring wktOf(const Record& record) {
  if (record.data == nullptr || record.record_length_after_header == 0) return {};
  const auto* text = reinterpret_cast<const char*>(record.data);
  const size_t length = size_t(record.record_length_after_header);
  // The search is bounded by the record's length, so a record without a NUL ends at its last byte
  // instead of running on.
  const void* nul = std::memchr(text, '\0', length);
  return Foundation::fromUtf8(
      std::string_view(text, nul != nullptr ? size_t(static_cast<const char*>(nul) - text) : length));
}

// 0 is "undefined" and 32767 "user-defined": neither names a system or unit.
bool isCode(uint16_t value) { return value != 0 && value != 32767; }

// One component above 255 is enough to prove 16-bit colour; a point with none proves nothing, as
// it may just be dark.
bool isWide(const laszip_point_struct& p) { return p.rgb[0] > 255 || p.rgb[1] > 255 || p.rgb[2] > 255; }

bool formatHasTime(uint8_t format) { return format == 1 || (format >= 3 && format <= 10); }
bool formatHasRgb(uint8_t format) {
  return format == 2 || format == 3 || format == 5 || format == 7 || format == 8 || format == 10;
}

}  // namespace

// Walks the GeoKey directories among the VLRs in file order and lets later keys build on what
// earlier ones set. Records too short for a directory header are passed over, and fields no key
// sets keep their defaults.
LASDataSource::GeoKeys LASDataSource::readGeoKeys(const laszip_header_struct& header) {
  GeoKeys keys;
  bool projectedKeySeen = false;
  if (header.vlrs == nullptr) return keys;
  for (uint32_t v = 0; v < header.number_of_variable_length_records; ++v) {
    const laszip_vlr_struct& vlr = header.vlrs[v];
    if (!isProjectionRecord(vlr) || vlr.data == nullptr) continue;
    const uint32_t length = vlr.record_length_after_header;
    // The directory's own header: version, revision, minor revision, key count.
    if (length < 8) continue;
    // The count is capped by what the record can hold, so a wrong count cannot lead past its data:
    // a record of 40 bytes that claims 10 keys is read for (40 - 8) / 8 = 4.
    const uint32_t keyCount = std::min<uint32_t>(word(vlr.data + 6), (length - 8) / 8);
    for (uint32_t k = 0; k < keyCount; ++k) {
      // An entry is four 16-bit words: id, location, count and value. The count at offset 4 is not
      // needed for a value held in the key itself.
      const uint8_t* key = vlr.data + 8 + 8 * k;
      const uint16_t id = word(key);
      const uint16_t location = word(key + 2);
      const uint16_t value = word(key + 6);
      // Elsewhere the value is an index into another record, not a code.
      if (location != 0) continue;
      switch (id) {
        case kKeyProjectedSystem:
          // A user-defined projected system is still the positions' system:
          // its geographic base must not stand in for it.
          projectedKeySeen = true;
          // Assigning kNoCode matters here: a geographic code of 4326 followed by a projected key
          // of 32767 ends as no code, not as 4326.
          keys.horizontalCsCode = isCode(value) ? value : kNoCode;
          break;
        case kKeyGeographicSystem:
          // The first usable geographic code wins, and none is taken once a projected key has been
          // seen, even one that gave no code.
          if (!projectedKeySeen && keys.horizontalCsCode == kNoCode && isCode(value)) keys.horizontalCsCode = value;
          break;
        case kKeyGeographicAngularUnits:
          if (isCode(value)) keys.angularUnitCode = value;
          break;
        // Both keys fill the same field, so when a directory has both, the one stored later
        // decides.
        case kKeyGeographicLinearUnits:
        case kKeyProjectedLinearUnits:
          if (isCode(value)) keys.linearUnitCode = value;
          break;
        default: break;
      }
    }
  }
  return keys;
}

// The first matching record settles the answer, even when its text is empty; the records after it
// are not tried.
std::wstring LASDataSource::readWkt(const laszip_header_struct& header) {
  if (header.vlrs != nullptr)
    for (uint32_t v = 0; v < header.number_of_variable_length_records; ++v)
      if (isProjectionRecord(header.vlrs[v], kWktRecord)) return wktOf(header.vlrs[v]);
  if (header.evlrs != nullptr)
    for (uint32_t v = 0; v < header.number_of_extended_variable_length_records; ++v)
      if (isProjectionRecord(header.evlrs[v], kWktRecord)) return wktOf(header.evlrs[v]);
  return {};
}

LASDataSource::LASDataSource(const ScanImportData& data) : LASDataSource(data.sourcePath) {}

LASDataSource::LASDataSource(std::wstring path) : path_(std::move(path)) {}

LASDataSource::~LASDataSource() { destroyReader(reader_); }

// Leaves the reader either fully usable or empty. The header and point pointers belong to the
// handle and hold only until destroyReader(). A reader that is already in use is destroyed first,
// and `compressed` is written on success alone.
bool LASDataSource::openReader(const std::wstring& path, Reader& reader, bool* compressed) {
  destroyReader(reader);
  if (laszip_create(&reader.handle) != 0) {
    reader.handle = nullptr;
    return false;
  }
  const std::string narrow = Foundation::toUtf8(path);
  laszip_BOOL isCompressed = 0;
  // LASzip calls answer 0 on success. The chain stops at the first failure, and destroyReader()
  // then releases the handle whether or not the file was opened.
  if (laszip_open_reader(reader.handle, narrow.c_str(), &isCompressed) != 0 ||
      laszip_get_header_pointer(reader.handle, &reader.header) != 0 ||
      laszip_get_point_pointer(reader.handle, &reader.point) != 0) {
    destroyReader(reader);
    return false;
  }
  if (compressed != nullptr) *compressed = isCompressed != 0;
  return true;
}

void LASDataSource::destroyReader(Reader& reader) {
  if (reader.handle != nullptr) {
    // Destroying the handle also closes a file that is open; whether the
    // close succeeds does not keep the handle alive.
    laszip_close_reader(reader.handle);
    laszip_destroy(reader.handle);
  }
  // Clearing the pointers makes a second call harmless and lets isOpen() see that there is no
  // point record any more.
  reader = Reader{};
}

// close() keeps both counters, so the progress reached can still be asked for after the file is
// closed.
double LASDataSource::getProgress() const {
  if (pointCount_ == 0) return opened_ != 0 ? 1.0 : 0.0;
  return std::min(1.0, double(pointsRead_) / double(pointCount_));
}

void LASDataSource::getStatusText(std::wstring& text) const {
  text = (pointsRead_ == 0 ? L"Initializing \"" : L"Reading \"") + path_ + L"\"";
}

// On a source that is already open this changes nothing, and reading goes on where it was; to
// start again from the first point, close() has to come first.
bool LASDataSource::open() {
  if (opened_ != 0) {
    errorCode_ = 0;
    return true;
  }
  if (!Foundation::QvFileSystem::exists(path_) || !openReader(path_, reader_)) {
    errorCode_ = 1;
    return false;
  }
  opened_ = 1;
  pointsRead_ = 0;
  wideColour_ = false;
  const laszip_header_struct& h = *reader_.header;
  // LAS 1.4 files may leave the older 32-bit count at 0, for instance when there are too many
  // points for it; the 64-bit count then applies.
  pointCount_ = h.number_of_point_records != 0 ? h.number_of_point_records : h.extended_number_of_point_records;
  const GeoKeys keys = readGeoKeys(h);
  horizontalCsCode_ = keys.horizontalCsCode;
  linearUnitCode_ = keys.linearUnitCode;
  angularUnitCode_ = keys.angularUnitCode;
  wkt_ = readWkt(h);
  wktEncoded_ = isWktEncoded(h);
  pointFormat_ = h.point_data_format;
  // From format 6 on the class sits in a separate, wider field of the point record;
  // readNextPoint() and getClassification() choose the field by this flag.
  extendedFormat_ = pointFormat_ >= 6;
  hasRgb_ = formatHasRgb(pointFormat_);
  const uint8_t fromFormat =
      (formatHasTime(pointFormat_) ? QvScanMetaData::kTimestamps : 0) | (hasRgb_ ? QvScanMetaData::kColour : 0);
  // Just the two bits that the format decides are replaced. The intensity and classification bits
  // gathered by readNextPoint() survive a close and reopen.
  meta_.capabilities =
      uint8_t((meta_.capabilities & ~(QvScanMetaData::kTimestamps | QvScanMetaData::kColour)) | fromFormat);
  // The linear unit may have changed with the file's keys.
  applyUnitScale();
  // For a range, pointCount_ changes from the file's count to the range's own, so readNextPoint()
  // and getProgress() need no special case: the range [100, 200) of a file of 150 points gives 150
  // - 100 = 50.
  if (isRange_) {
    wideColour_ = wideBeforeRange_;
    // A range the file cannot be positioned at (a damaged chunk, points the
    // file does not hold) gives no points, as reading in order stops there.
    const bool positioned = range_.begin == 0 || laszip_seek_point(reader_.handle, laszip_I64(range_.begin)) == 0;
    const uint64_t end = std::min(range_.end, pointCount_);
    pointCount_ = positioned && range_.begin < end ? end - range_.begin : 0;
  }
  errorCode_ = 0;
  return true;
}

bool LASDataSource::close() {
  destroyReader(reader_);
  opened_ = 0;
  errorCode_ = 0;
  return true;
}

// Moves to the next point and updates what is known of the whole file. A read that fails ends the
// points just as the count does, with errorCode_ left at 0.
bool LASDataSource::readNextPoint() {
  errorCode_ = 0;
  if (!isOpen() || pointsRead_ >= pointCount_) return false;
  if (laszip_read_point(reader_.handle) != 0) return false;
  // Counted after the read succeeded, so pointsRead_ covers complete points alone.
  ++pointsRead_;
  const laszip_point_struct& p = *reader_.point;
  const uint8_t classification = extendedFormat_ ? p.extended_classification : p.classification;
  if (classification != 0) meta_.capabilities |= QvScanMetaData::kClassification;
  if (p.intensity != 0) meta_.capabilities |= QvScanMetaData::kIntensity;
  // The flag is set before getColor() can be called for this point, so the first wide point is
  // already shifted itself. Once set, it stays set until the next open().
  if (hasRgb_ && !wideColour_ && isWide(p)) wideColour_ = true;
  return true;
}

// Like the other getters, it leaves its arguments untouched while the source is not open. With X =
// 1000, a scale factor of 0.01, an offset of 500 and a unit scale of 0.3048, x is (10 + 500) *
// 0.3048 = 155.448. The height takes the same unit scale as x and y.
void LASDataSource::getPosition(double& x, double& y, double& z) const {
  if (!isOpen()) return;
  const laszip_header_struct& h = *reader_.header;
  const laszip_point_struct& p = *reader_.point;
  x = (double(p.X) * h.x_scale_factor + h.x_offset) * unitScale_;
  y = (double(p.Y) * h.y_scale_factor + h.y_offset) * unitScale_;
  z = (double(p.Z) * h.z_scale_factor + h.z_offset) * unitScale_;
}

void LASDataSource::getColor(uint8_t& r, uint8_t& g, uint8_t& b) const {
  if (!isOpen()) return;
  const laszip_point_struct& p = *reader_.point;
  if (hasRgb_) {
    // With wide colour, 65280 becomes 65280 >> 8 = 255; without it, a value of 200 stays 200,
    // where a shift would turn it into 0.
    const int shift = wideColour_ ? 8 : 0;
    r = uint8_t(p.rgb[0] >> shift);
    g = uint8_t(p.rgb[1] >> shift);
    b = uint8_t(p.rgb[2] >> shift);
  } else {
    // Maps the full 16-bit range to 8 bits and cuts off the fraction: 65535 gives 255 and 32768
    // gives 127.
    const auto grey = uint8_t(float(p.intensity) / 65535.0f * 255.0f);
    r = g = b = grey;
  }
}

void LASDataSource::getIntensity(float& intensity) const {
  if (isOpen()) intensity = float(reader_.point->intensity);
}

void LASDataSource::getClassification(uint8_t& classification) const {
  if (isOpen())
    classification = extendedFormat_ ? reader_.point->extended_classification : reader_.point->classification;
}

void LASDataSource::getTimestamp(double& timestamp) const {
  if (isOpen()) timestamp = reader_.point->gps_time;
}

// The text is kept as well as applied, because open() works out the scale again once it knows the
// file's own linear unit.
void LASDataSource::setCoordinateSystem(const std::wstring& text) {
  coordinateSystem_ = text;
  applyUnitScale();
}

// Uses the import system's unit when the lookup succeeds and reports one; otherwise it falls
// through to the file's unit code. It must run again whenever either input changes, which is why
// both open() and setCoordinateSystem() call it.
void LASDataSource::applyUnitScale() {
  const auto& utils = Foundation::QvSpatialReferenceUtils::getInstance();
  if (!coordinateSystem_.empty()) {
    bool projected = false, hasLinearUnit = false;
    double factor = 1.0;
    if (utils.getCoordinateSystemInfo(coordinateSystem_, projected, hasLinearUnit, factor) == Foundation::QV_SUCCESS &&
        hasLinearUnit) {
      unitScale_ = factor;
      return;
    }
  }
  unitScale_ = utils.getGeoUnitScale(linearUnitCode_);
}

// Builds the layout in a local and stores it once complete, so a failed open leaves layout_ as it
// was and a later call tries again. The reader is temporary, which lets this run while reader_ is
// in the middle of the file.
bool LASDataSource::loadLayout() const {
  if (layout_.loaded) return true;
  Reader reader;
  Layout layout;
  if (!openReader(path_, reader, &layout.compressed)) return false;
  const laszip_header_struct& h = *reader.header;
  layout.pointCount = h.number_of_point_records != 0 ? h.number_of_point_records : h.extended_number_of_point_records;
  layout.hasRgb = formatHasRgb(h.point_data_format);
  const laszip_U64* starts = nullptr;
  laszip_U64 count = 0;
  // The starts are copied while the reader is still alive. With 100000 points, the starts 0,
  // 50000, 50000 and 120000 leave 0 and 50000. An uncompressed file keeps an empty list, which
  // makes piecesOf() cut by point count instead.
  if (layout.compressed && laszip_get_chunk_point_starts(reader.handle, &starts, &count) == 0) {
    // Ascending and inside the points, as the reader gives them.
    for (laszip_U64 i = 0; i < count; ++i)
      if (starts[i] < layout.pointCount && (layout.chunkStarts.empty() || starts[i] > layout.chunkStarts.back()))
        layout.chunkStarts.push_back(starts[i]);
  }
  destroyReader(reader);
  layout.loaded = true;
  layout_ = std::move(layout);
  return true;
}

// The pieces are in order and cover [from, end) without gaps or overlaps, since a piece ends where
// the next begins. There are at most maxPieces of them.
std::vector<LASDataSource::ReadRange> LASDataSource::piecesOf(uint64_t from, uint64_t end, size_t maxPieces) const {
  std::vector<ReadRange> pieces;
  if (from >= end || maxPieces == 0) return pieces;
  std::vector<uint64_t> begins;
  if (!layout_.chunkStarts.empty()) {
    // Whole chunks: the first piece may start inside one, the others at chunk starts.
    begins.push_back(from);
    for (uint64_t s : layout_.chunkStarts)
      if (s > from && s < end) begins.push_back(s);
    // Fewer, longer pieces when there are more chunks than pieces wanted.
    if (begins.size() > maxPieces) {
      // Picks starts evenly spread over the list: 10 starts for 4 pieces give the indices 0, 2, 5
      // and 7. Index 0 is always among them, so the first piece still begins at `from`.
      std::vector<uint64_t> grouped;
      for (size_t i = 0; i < maxPieces; ++i) grouped.push_back(begins[i * begins.size() / maxPieces]);
      begins = std::move(grouped);
    }
  } else {
    const uint64_t n = end - from;
    // 200000 points with maxPieces 8 give 200000 / 65536 = 3 pieces, starting 0, 66666 and 133333
    // points after `from`. Fewer than 65536 points would give 0 and are raised to one piece.
    const uint64_t pieces64 = std::max<uint64_t>(1, std::min<uint64_t>(maxPieces, n / kMinRangePoints));
    for (uint64_t i = 0; i < pieces64; ++i) begins.push_back(from + i * n / pieces64);
  }
  for (size_t i = 0; i < begins.size(); ++i) pieces.push_back({begins[i], i + 1 < begins.size() ? begins[i + 1] : end});
  return pieces;
}

// Answers from the cache when a wide point is known or the search has already reached `end`.
// Otherwise it searches just the new part: after a search to 100000 that found nothing, a call for
// 200000 starts at 100000.
uint64_t LASDataSource::firstWideColourBefore(uint64_t end) const {
  if (firstWideColour_ != kNoIndex || colourScannedTo_ >= end)
    return firstWideColour_ < end ? firstWideColour_ : kNoIndex;
  // The points from colourScannedTo_ to end, in pieces read side by side;
  // the first piece that finds a wide colour stops the pieces after it.
  const std::vector<ReadRange> pieces = piecesOf(colourScannedTo_, end, size_t(importThreadCount()) * 4);
  std::atomic<uint64_t> found{kNoIndex};
  std::atomic<size_t> next{0};
  const std::wstring& path = path_;
  auto scan = [&] {
    for (size_t k; (k = next.fetch_add(1)) < pieces.size();) {
      const ReadRange piece = pieces[k];
      // A find before this piece makes it pointless. Pieces before the find still run to their
      // end, as they may hold an earlier one.
      if (found.load() < piece.begin) continue;
      Reader reader;
      if (!openReader(path, reader)) continue;
      if (piece.begin == 0 || laszip_seek_point(reader.handle, laszip_I64(piece.begin)) == 0) {
        for (uint64_t i = piece.begin; i < piece.end; ++i) {
          // Looks at the other threads' finds once in 4096 points, which keeps the shared variable
          // out of the cost of the other reads.
          if ((i & 0xFFF) == 0 && found.load() < i) break;
          if (laszip_read_point(reader.handle) != 0) break;
          if (isWide(*reader.point)) {
            uint64_t seen = found.load();
            // Lowers `found` to the smallest index whatever order the threads report in: 3000
            // replaces 5000, but 7000 does not. A failed exchange reloads `seen`, and the loop
            // ends when i is no longer smaller.
            while (i < seen && !found.compare_exchange_weak(seen, i)) {
            }
            break;
          }
        }
      }
      destroyReader(reader);
    }
  };
  // The calling thread scans too, so one thread fewer is started than is counted here.
  const size_t threads = std::min<size_t>(importThreadCount(), pieces.size());
  std::vector<std::thread> pool;
  try {
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(scan);
  } catch (const std::system_error&) {
    // Fewer threads than wanted: this one takes the pieces left.
  }
  scan();
  // The threads use this function's locals by reference, so they must end before it returns;
  // `found` is final only after this.
  for (std::thread& t : pool) t.join();
  colourScannedTo_ = end;
  firstWideColour_ = found.load();
  return firstWideColour_;
}

// An empty result means that the file is to be read in one piece. The colour search runs up to the
// start of the last range, which covers the ranges before it as well, so openRange() finds its
// answer in the cache.
std::vector<LASDataSource::ReadRange> LASDataSource::getReadRanges(unsigned maxRanges) const {
  // A range's source is not split again.
  if (isRange_ || maxRanges < 2) return {};
  std::lock_guard<std::mutex> lock(splitMutex_);
  if (!loadLayout() || layout_.pointCount == 0) return {};
  // A LAZ file is entered only at the chunk starts of its table.
  if (layout_.compressed && layout_.chunkStarts.size() < 2) return {};
  std::vector<ReadRange> ranges = piecesOf(0, layout_.pointCount, maxRanges);
  if (ranges.size() < 2) return {};
  // Each range must know whether a colour above 255 came before it.
  if (layout_.hasRgb) firstWideColourBefore(ranges.back().begin);
  return ranges;
}

// Makes a source that reads just this range, or returns null when the range does not fit the file.
// The lock is released before the new source opens, so several ranges can be opened side by side.
std::unique_ptr<Foundation::IQvUserDataSource> LASDataSource::openRange(const ReadRange& range) const {
  if (isRange_) return nullptr;
  uint64_t wideFrom = kNoIndex;
  {
    std::lock_guard<std::mutex> lock(splitMutex_);
    if (!loadLayout() || range.begin >= range.end || range.end > layout_.pointCount) return nullptr;
    // In a LAZ file a range may begin only at a known chunk start, but its end is not tied to one.
    if (layout_.compressed && !std::binary_search(layout_.chunkStarts.begin(), layout_.chunkStarts.end(), range.begin))
      return nullptr;
    if (layout_.hasRgb) wideFrom = firstWideColourBefore(range.begin);
  }
  auto source = std::unique_ptr<LASDataSource>(new LASDataSource(path_));
  source->isRange_ = true;
  source->range_ = range;
  // With the first wide point at 70000, a range from 131072 shifts from its start, while one from
  // 65536 starts unshifted and meets that point itself. kNoIndex is larger than any start and so
  // gives false.
  source->wideBeforeRange_ = wideFrom < range.begin;
  source->coordinateSystem_ = coordinateSystem_;
  // The fields above have to be set first, because open() reads them to seek, to set the colour
  // state and to work out the unit scale.
  if (!source->open()) return nullptr;
  return source;
}

Foundation::QvString getLasCoordinateSystemText(const Foundation::QvString& path) {
  const std::wstring extension = Foundation::QvFileSystem::lowercaseExtension(path.view());
  if ((extension != L".las" && extension != L".laz") || !Foundation::QvFileSystem::exists(path.view())) return {};
  LASDataSource source{std::wstring(path.view())};
  if (!source.open()) return {};
  const uint32_t code = source.getCoordinateSystemCode();
  const std::wstring wkt = source.getWkt();
  const bool wktEncoded = source.isWktEncoded();
  source.close();
  const auto& utils = Foundation::QvSpatialReferenceUtils::getInstance();
  // kNoCode turns into -1 as a signed number, so this one test rules out both it and 0.
  const bool hasCode = int32_t(code) > 0;
  // A WKT that gives no text is not the end: the GeoKeys' code is still tried when there is one.
  if (!wkt.empty() && (wktEncoded || !hasCode))
    if (Foundation::QvString text = utils.identifyCoordinateSystem(wkt); !text.isEmpty()) return text;
  if (!hasCode) return {};
  return utils.getKVTHCoordinateSystemCode(std::to_wstring(code));
}

}  // namespace Korveth::Nexmora::ImportExport
