/*
 * Reads the points of one scan in an E57 file, record by record, as a data source. open finds the
 * scan by name, checks its fields and starts a record reader; readNextPoint then moves through
 * batches until it meets a usable record, and the getters answer for that record. For reading on
 * several threads, getReadRanges proposes record ranges and openRange makes a source for one of
 * them, which shares the opened reader but has its own batch and position. The plain source
 * applies the scan's pose to the points, while the gridded one leaves them in the scanner's frame
 * and hands out the pose separately.
 */
#include "importlibrary/E57DataSource.h"

#include <algorithm>
#include <cmath>
#include <cwctype>
#include <set>

#include "importlibrary/ImportUtils.h"
#include "platform/common/QvQuaternion.h"
#include "platform/common/QvUtf8.h"

namespace Korveth::Nexmora::ImportExport {

using namespace Foundation;
using namespace E57;

namespace {

// The most records asked for in one read, 65536; a batch may hold fewer.
constexpr size_t kBatchRecords = 1 << 16;

std::wstring lowerCase(std::wstring text) {
  for (wchar_t& c : text) c = wchar_t(std::towlower(wint_t(c)));
  return text;
}

}  // namespace

// Gives each scan a name that is unique within the file, in scan order. The result depends only on
// the path and the scan list, so findE57Scan can build the same names again and match against
// them. With the base name "site", scans called "Hall", "hall" and one without a name become
// "Hall", "hall-2" and "site-3".
std::vector<std::wstring> e57ScanNames(const std::wstring& path, const E57Reader& reader) {
  const std::wstring base = ImportUtils::getSupportedBasename(path);
  std::vector<std::wstring> names;
  std::set<std::wstring> taken;
  const auto& scans = reader.getScans();
  for (size_t i = 0; i < scans.size(); ++i) {
    std::wstring name = scans[i].name.empty() ? base + L"-" + std::to_wstring(i + 1)
                                              : ImportUtils::sanitizeScanName(fromUtf8(scans[i].name));
    // Names are compared in lower case, so two that differ only in case count as the same. The
    // search for a free suffix starts at 2 and also steps over names that earlier scans already
    // took.
    if (taken.count(lowerCase(name)) != 0) {
      for (size_t k = 2;; ++k) {
        std::wstring candidate = name + L"-" + std::to_wstring(k);
        if (taken.count(lowerCase(candidate)) == 0) {
          name = std::move(candidate);
          break;
        }
      }
    }
    taken.insert(lowerCase(name));
    names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::wstring> e57ScanNames(const std::wstring& path) {
  E57Status status = E57Status::Ok;
  const std::unique_ptr<E57Reader> reader = E57Reader::open(path, status);
  // A file that cannot be opened gives an empty list; the status is not passed on.
  if (!reader) return {};
  return e57ScanNames(path, *reader);
}

// Answers the scan's index or -1. The only scan of a file is taken whatever name is asked for;
// with several scans the name must match a generated one exactly, case included.
int findE57Scan(const std::wstring& path, const E57Reader& reader, const std::wstring& scanName) {
  const size_t count = reader.getScans().size();
  if (count == 1) return 0;
  const std::vector<std::wstring> names = e57ScanNames(path, reader);
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == scanName) return int(i);
  }
  return -1;
}

// Prepares the conversion once per opening, so that each point costs only a few multiplications.
E57PointMapping E57PointMapping::of(const E57ScanInfo& scan, bool applyPose) {
  E57PointMapping m;
  for (int c = 0; c < 3; ++c) {
    const E57Interval& limits = scan.colorLimits[size_t(c)];
    // Without usable limits the colours are taken as 0 to 255, which makes the scale 1. Requiring
    // maximum > minimum also keeps the division below from dividing by zero.
    double low = 0.0, high = 255.0;
    if (limits.present && std::isfinite(limits.minimum) && std::isfinite(limits.maximum) &&
        limits.maximum > limits.minimum) {
      low = limits.minimum;
      high = limits.maximum;
    }
    m.colourMinimum[size_t(c)] = low;
    // Limits of 0 to 65535 give a scale of 1/257, so a stored 32896 becomes 128.
    m.colourScale[size_t(c)] = 255.0 / (high - low);
  }
  // A scan without a pose counts as not posed, and readNextPoint then copies the coordinates
  // unchanged.
  m.applyPose = applyPose && scan.pose.present;
  if (m.applyPose) {
    const auto& q = scan.pose.rotation;
    m.rotation = QvQuaternion(q[0], q[1], q[2], q[3]).toRotationMatrix();
    m.translation = scan.pose.translation;
  }
  return m;
}

// Adding 0.5 makes the cast round to the nearest value. Both ends are cut off before the cast,
// because converting a double outside the range of uint8_t is undefined.
uint8_t E57PointMapping::colour(int channel, double value) const noexcept {
  const double v = (value - colourMinimum[size_t(channel)]) * colourScale[size_t(channel)] + 0.5;
  // Written as a negation so that NaN ends here as 0 as well.
  if (!(v > 0.0)) return 0;
  return v >= 255.0 ? 255 : uint8_t(v);
}

template <class Base>
E57SourceBase<Base>::E57SourceBase(std::wstring path, std::wstring scanName, bool applyPose)
    : path_(std::move(path)), scanName_(std::move(scanName)), applyPose_(applyPose) {}

// Makes a source for the records from begin up to, but not including, end. It shares a reader that
// is already open and knows its scan index, so open skips openFile for it.
template <class Base>
E57SourceBase<Base>::E57SourceBase(std::shared_ptr<const E57Reader> reader, std::wstring path, int scan, uint64_t begin,
                                   uint64_t end, bool applyPose)
    : path_(std::move(path)),
      reader_(std::move(reader)),
      scan_(scan),
      begin_(begin),
      end_(end),
      isRange_(true),
      applyPose_(applyPose) {}

template <class Base>
E57SourceBase<Base>::~E57SourceBase() = default;

// Null until a reader and a scan are set. The pointer refers into the reader, so it must not be
// kept past close, which can drop the reader.
template <class Base>
const E57ScanInfo* E57SourceBase<Base>::getScanInfo() const noexcept {
  if (!reader_ || scan_ < 0 || size_t(scan_) >= reader_->getScans().size()) return nullptr;
  return &reader_->getScans()[size_t(scan_)];
}

template <class Base>
double E57SourceBase<Base>::getProgress() const {
  if (end_ <= begin_) return records_ ? 1.0 : 0.0;
  // A fraction from 0 to 1, relative to this source's own range. consumed_ also counts skipped
  // records, so the figure moves on through stretches without usable points.
  return std::clamp(double(consumed_) / double(end_ - begin_), 0.0, 1.0);
}

template <class Base>
void E57SourceBase<Base>::getStatusText(std::wstring& text) const {
  text = (consumed_ == 0 ? L"Initializing \"" : L"Reading \"") + path_ + L"\"";
}

// Works on a local reader and stores it in reader_ only once the scan is found, so a failed
// opening leaves no reader behind.
template <class Base>
bool E57SourceBase<Base>::openFile() {
  E57Status status = E57Status::Ok;
  std::unique_ptr<E57Reader> reader = E57Reader::open(path_, status);
  if (!reader) {
    status_ = status;
    return false;
  }
  scan_ = findE57Scan(path_, *reader, scanName_);
  if (scan_ < 0) {
    status_ = E57Status::BadStructure;
    return false;
  }
  begin_ = 0;
  // A source opened from a file covers the whole scan; only range sources start elsewhere.
  end_ = reader->getScans()[size_t(scan_)].recordCount;
  reader_ = std::move(reader);
  return true;
}

// Needs reader_ and scan_ to be set. Besides starting the record reader, it rebuilds the mapping
// and the metadata and puts the counters back to zero.
template <class Base>
bool E57SourceBase<Base>::openRecords() {
  const E57ScanInfo* scan = getScanInfo();
  if (scan == nullptr) return false;
  mapping_ = E57PointMapping::of(*scan, applyPose_);
  meta_ = QvScanMetaData();
  // Colour needs all bits of its mask, since getColor gives black unless the three channels are
  // there; for intensity and time one bit is enough.
  if ((scan->fields & kColor) == kColor) meta_.capabilities |= QvScanMetaData::kColour;
  if ((scan->fields & kIntensity) != 0) meta_.capabilities |= QvScanMetaData::kIntensity;
  if ((scan->fields & kTimeStamp) != 0) meta_.capabilities |= QvScanMetaData::kTimestamps;
  // Points need coordinates: cartesian ones, or spherical ones to turn into
  // cartesian.
  if (((scan->fields & kCartesian) != kCartesian && (scan->fields & kSpherical) != kSpherical) || !acceptScan(*scan)) {
    status_ = E57Status::BadStructure;
    return false;
  }
  E57Status status = E57Status::Ok;
  records_ = reader_->openRecords(size_t(scan_), begin_, end_, status);
  if (!records_) {
    status_ = status;
    return false;
  }
  // An empty batch with at_ at 0 makes the first nextRecord fetch from the file.
  batch_.count = 0;
  at_ = 0;
  consumed_ = 0;
  skipped_ = 0;
  return true;
}

template <class Base>
bool E57SourceBase<Base>::open() {
  // Closing first lets an open source be opened again and read from its first record.
  close();
  status_ = E57Status::Ok;
  // The error code is set to 1 in advance, so each early return below reports a failed opening;
  // only full success clears it.
  this->errorCode_ = 1;
  if (!isRange_ && !openFile()) return false;
  if (!openRecords()) return false;
  this->errorCode_ = 0;
  return true;
}

template <class Base>
bool E57SourceBase<Base>::close() {
  records_.reset();
  batch_.count = 0;
  at_ = 0;
  // A range source keeps its reader, because it was handed in and openFile will not run to replace
  // it.
  if (!isRange_) reader_.reset();
  return true;
}

// Moves to the next record, used or not. at_ is the current record's index plus one, and 0 means
// there is none: in a batch of three it goes 1, 2, 3, and the next call fetches a new batch and
// sets it to 1 again.
template <class Base>
bool E57SourceBase<Base>::nextRecord() {
  if (!records_) return false;
  if (at_ < batch_.count) {
    ++at_;
    ++consumed_;
    return true;
  }
  at_ = 0;
  const size_t n = records_->read(batch_, kBatchRecords);
  if (n == 0) {
    batch_.count = 0;
    const E57Status status = records_->status();
    // Having no more records is a normal end only if the reader reports no error and the whole
    // range was consumed. If 900 of 1000 records came, the error code becomes 2, which makes the
    // processor fail the parse.
    if (status != E57Status::Ok || consumed_ < end_ - begin_) {
      // A scan that ends before its record count is damaged as well.
      status_ = status != E57Status::Ok ? status : E57Status::Truncated;
      this->errorCode_ = 2;
    }
    // Dropping the record reader makes any further call return false at once, until the source is
    // opened again.
    records_.reset();
    return false;
  }
  at_ = 1;
  ++consumed_;
  return true;
}

// Needs a current record, as it indexes with at_ - 1. Cartesian coordinates are preferred; a
// record whose cartesian state is invalid is refused even if spherical values exist.
template <class Base>
bool E57SourceBase<Base>::currentPoint(double& x, double& y, double& z) const {
  const size_t i = at_ - 1;
  const E57PointBatch& b = batch_;
  if (!b.cartesianX.empty() && !b.cartesianY.empty() && !b.cartesianZ.empty()) {
    if (!b.cartesianInvalidState.empty() && b.cartesianInvalidState[i] != 0) return false;
    x = b.cartesianX[i];
    y = b.cartesianY[i];
    z = b.cartesianZ[i];
    return true;
  }
  if (!b.sphericalInvalidState.empty() && b.sphericalInvalidState[i] != 0) return false;
  // Elevation is measured from the xy plane and azimuth from the x axis: range 10, azimuth 90
  // degrees and elevation 30 degrees give about (0, 8.66, 5).
  const double r = b.sphericalRange[i], a = b.sphericalAzimuth[i], e = b.sphericalElevation[i];
  x = r * std::cos(e) * std::cos(a);
  y = r * std::cos(e) * std::sin(a);
  z = r * std::sin(e);
  return true;
}

// Steps over records without valid coordinates, or which acceptRecord turns down, and counts them
// in skipped_. False means the end or a read error, which the error code tells apart.
template <class Base>
bool E57SourceBase<Base>::readNextPoint() {
  while (nextRecord()) {
    double p[3];
    if (!currentPoint(p[0], p[1], p[2]) || !acceptRecord(at_ - 1)) {
      ++skipped_;
      continue;
    }
    // The pose rotates first and then moves: the result is rotation times point plus translation.
    if (mapping_.applyPose) {
      const auto& r = mapping_.rotation.m;
      for (int k = 0; k < 3; ++k)
        position_[k] = r[k][0] * p[0] + r[k][1] * p[1] + r[k][2] * p[2] + mapping_.translation[size_t(k)];
    } else {
      position_[0] = p[0];
      position_[1] = p[1];
      position_[2] = p[2];
    }
    if ((meta_.capabilities & QvScanMetaData::kIntensity) != 0) {
      float intensity = 0.0f;
      getIntensity(intensity);
      meta_.noteIntensity(intensity);
    }
    return true;
  }
  return false;
}

template <class Base>
void E57SourceBase<Base>::getPosition(double& x, double& y, double& z) const {
  x = position_[0];
  y = position_[1];
  z = position_[2];
}

// Black stands for a colour that is absent or marked invalid, and also for a call before the first
// record.
template <class Base>
void E57SourceBase<Base>::getColor(uint8_t& r, uint8_t& g, uint8_t& b) const {
  r = g = b = 0;
  if (at_ == 0 || batch_.colorRed.empty() || batch_.colorGreen.empty() || batch_.colorBlue.empty()) return;
  const size_t i = at_ - 1;
  if (!batch_.isColorInvalid.empty() && batch_.isColorInvalid[i] != 0) return;
  r = mapping_.colour(0, batch_.colorRed[i]);
  g = mapping_.colour(1, batch_.colorGreen[i]);
  b = mapping_.colour(2, batch_.colorBlue[i]);
}

// The file's value is passed on unscaled; getIntensityRange of the gridded source gives the limits
// it belongs to.
template <class Base>
void E57SourceBase<Base>::getIntensity(float& intensity) const {
  intensity = 0.0f;
  if (at_ == 0 || batch_.intensity.empty()) return;
  const size_t i = at_ - 1;
  if (!batch_.isIntensityInvalid.empty() && batch_.isIntensityInvalid[i] != 0) return;
  intensity = float(batch_.intensity[i]);
}

template <class Base>
void E57SourceBase<Base>::getTimestamp(double& timestamp) const {
  timestamp = 0.0;
  if (at_ == 0 || batch_.timeStamp.empty()) return;
  const size_t i = at_ - 1;
  if (!batch_.isTimeStampInvalid.empty() && batch_.isTimeStampInvalid[i] != 0) return;
  timestamp = batch_.timeStamp[i];
}

// Needs an open source. An empty answer means the scan is not worth splitting, and the processor
// then reads it in one go.
template <class Base>
std::vector<IQvUserDataSource::ReadRange> E57SourceBase<Base>::getReadRanges(unsigned maxRanges) const {
  if (!reader_ || scan_ < 0 || maxRanges < 2) return {};
  E57Status status = E57Status::Ok;
  const std::vector<uint64_t> bounds = reader_->splitRecords(size_t(scan_), maxRanges, status);
  std::vector<IQvUserDataSource::ReadRange> ranges;
  for (size_t k = 1; k < bounds.size(); ++k) {
    // Clipping to this source's own records can leave a piece empty, and such pieces are dropped.
    // Bounds 0, 100, 250 with an end of 200 give 0 to 100 and 100 to 200.
    const uint64_t from = std::max(bounds[k - 1], begin_), to = std::min(bounds[k], end_);
    if (from < to) ranges.push_back({from, to});
  }
  if (ranges.size() < 2) return {};
  return ranges;
}

// The member functions are defined in this source file, so the two bases in use must be
// instantiated here; a further base needs its own line or it will not link.
template class E57SourceBase<IQvUserDataSource>;
template class E57SourceBase<StructuredDataSource>;

// ---- Unstructured scans ---------------------------------------------------------

E57DataSource::E57DataSource(std::wstring path, std::wstring scanName)
    : E57SourceBase(std::move(path), std::move(scanName), true) {}

E57DataSource::E57DataSource(std::shared_ptr<const E57Reader> reader, std::wstring path, int scan, uint64_t begin,
                             uint64_t end)
    : E57SourceBase(std::move(reader), std::move(path), scan, begin, end, true) {}

// Null for an unopened source, a reversed range or one past the end. The new source is returned
// already open and holds a share of the reader, so it can outlive a close of this one.
std::unique_ptr<IQvUserDataSource> E57DataSource::openRange(const ReadRange& range) const {
  if (!reader_ || scan_ < 0 || range.begin > range.end || range.end > end_) return nullptr;
  std::unique_ptr<E57DataSource> source(new E57DataSource(reader_, path_, scan_, range.begin, range.end));
  if (!source->open()) return nullptr;
  return source;
}

// ---- Gridded scans --------------------------------------------------------------

E57StructuredDataSource::E57StructuredDataSource(std::wstring path, std::wstring scanName)
    : E57SourceBase(std::move(path), std::move(scanName), false) {}

E57StructuredDataSource::E57StructuredDataSource(std::shared_ptr<const E57Reader> reader, std::wstring path, int scan,
                                                 uint64_t begin, uint64_t end)
    : E57SourceBase(std::move(reader), std::move(path), scan, begin, end, false) {}

// The new source runs acceptScan on the whole scan's bounds, so pixels from different ranges refer
// to the same grid.
std::unique_ptr<IQvUserDataSource> E57StructuredDataSource::openRange(const ReadRange& range) const {
  if (!reader_ || scan_ < 0 || range.begin > range.end || range.end > end_) return nullptr;
  std::unique_ptr<E57StructuredDataSource> source(
      new E57StructuredDataSource(reader_, path_, scan_, range.begin, range.end));
  if (!source->open()) return nullptr;
  return source;
}

// Accepts only scans with a usable grid and sets its origin and size as a side effect. Bounds are
// inclusive: rows 1 to 100 and columns 0 to 199 give 100 rows, 200 columns and a first row of 1.
bool E57StructuredDataSource::acceptScan(const E57ScanInfo& scan) {
  if (!scan.isGridded() || !scan.rowIndexBounds.present || !scan.columnIndexBounds.present) return false;
  const double rowLow = scan.rowIndexBounds.minimum, rowHigh = scan.rowIndexBounds.maximum;
  const double columnLow = scan.columnIndexBounds.minimum, columnHigh = scan.columnIndexBounds.maximum;
  // Axes of at most 2^31 pixels, and a grid the scan's records could fill
  // (the record count is checked against the file's size): no cells are
  // allocated for a grid that a small file only claims.
  constexpr double kMaxAxis = double(uint64_t(1) << 31);
  // The negated comparisons refuse NaN bounds too, and the limits keep the casts to int64_t below
  // within range.
  if (!(rowHigh >= rowLow) || !(columnHigh >= columnLow) || rowHigh - rowLow >= kMaxAxis ||
      columnHigh - columnLow >= kMaxAxis || std::fabs(rowLow) > kMaxAxis || std::fabs(columnLow) > kMaxAxis)
    return false;
  firstRow_ = int64_t(rowLow);
  firstColumn_ = int64_t(columnLow);
  rows_ = uint64_t(int64_t(rowHigh) - firstRow_ + 1);
  columns_ = uint64_t(int64_t(columnHigh) - firstColumn_ + 1);
  const double cells = double(rows_) * double(columns_);
  // The fixed 16777216 cells let small scans have sparse grids; beyond that, eight cells per
  // record are allowed.
  return cells <= 8.0 * double(scan.recordCount) + double(1 << 24);
}

// Refuses records without indices or outside the declared grid. getPixel relies on this, since a
// negative difference would turn into a huge unsigned number there.
bool E57StructuredDataSource::acceptRecord(size_t index) {
  if (batch_.rowIndex.size() <= index || batch_.columnIndex.size() <= index) return false;
  const int64_t row = batch_.rowIndex[index] - firstRow_, column = batch_.columnIndex[index] - firstColumn_;
  return row >= 0 && column >= 0 && uint64_t(row) < rows_ && uint64_t(column) < columns_;
}

void E57StructuredDataSource::getPixel(uint64_t& row, uint64_t& column) const {
  row = column = 0;
  if (at_ == 0) return;
  row = uint64_t(batch_.rowIndex[current()] - firstRow_);
  column = uint64_t(batch_.columnIndex[current()] - firstColumn_);
}

// Uses the file's own spherical values when they are present and valid, otherwise computes them
// from the position. That works because this source never applies the pose, so the origin is the
// scanner. The point (3, 4, 0) gives range 5, azimuth about 0.927 and elevation 0.
void E57StructuredDataSource::getSpherical(double& range, double& azimuth, double& elevation) const {
  range = azimuth = elevation = 0.0;
  if (at_ == 0) return;
  const size_t i = current();
  if (!batch_.sphericalRange.empty() && !batch_.sphericalAzimuth.empty() && !batch_.sphericalElevation.empty() &&
      (batch_.sphericalInvalidState.empty() || batch_.sphericalInvalidState[i] == 0)) {
    range = batch_.sphericalRange[i];
    azimuth = batch_.sphericalAzimuth[i];
    elevation = batch_.sphericalElevation[i];
    return;
  }
  const double x = position_[0], y = position_[1], z = position_[2];
  range = std::sqrt(x * x + y * y + z * z);
  azimuth = std::atan2(y, x);
  elevation = std::atan2(z, std::hypot(x, y));
}

void E57StructuredDataSource::getGridSize(uint64_t& rows, uint64_t& columns) const {
  rows = rows_;
  columns = columns_;
}

// Hands out the pose that the points do not contain; a scan without one gets zeros, meaning no
// move and no turn.
void E57StructuredDataSource::getScanTransform(std::array<double, 3>& translation,
                                               std::array<double, 3>& eulerAngles) const {
  translation = {0.0, 0.0, 0.0};
  eulerAngles = {0.0, 0.0, 0.0};
  const E57ScanInfo* scan = getScanInfo();
  if (scan == nullptr || !scan->pose.present) return;
  translation = scan->pose.translation;
  const auto& q = scan->pose.rotation;
  eulerAngles = eulerAnglesFromQuaternion(q[0], q[1], q[2], q[3]);
}

// Falls back to 0 to 1 unless the file gives finite limits with maximum above minimum, so the
// range handed out is never empty.
void E57StructuredDataSource::getIntensityRange(double& min, double& max) const {
  min = 0.0;
  max = 1.0;
  const E57ScanInfo* scan = getScanInfo();
  if (scan == nullptr || !scan->intensityLimits.present) return;
  if (std::isfinite(scan->intensityLimits.minimum) && std::isfinite(scan->intensityLimits.maximum) &&
      scan->intensityLimits.maximum > scan->intensityLimits.minimum) {
    min = scan->intensityLimits.minimum;
    max = scan->intensityLimits.maximum;
  }
}

}  // namespace Korveth::Nexmora::ImportExport
