/*
 * Imports a gridded scan: its points go to the temporary point writer and, at the same time, into
 * a raster with one cell per pixel. Preparation checks the grid and allocates the raster; the
 * readers then fill cells and add up directions per column and row, each in a DirectionSums of its
 * own. Once reading is over, processRangeImage merges those sums and fits evenly spaced angles to
 * the columns and rows, which gives the raster its spherical model. generateRangeImage needs that
 * model to replace the direction waiting in each cell by small offsets from the pixel's nominal
 * angles, and then hands the raster to the import data. Most steps return 0 for success, and the
 * long ones check for cancellation.
 */
#include "importlibrary/StructuredDataSourceProcessor.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>

#include "platform/common/QvAngle.h"
#include "platform/common/QvSphericalModel.h"
#include "structured/StructuredScanCache.h"
#include "structured/StructuredScanRaster.h"

namespace Korveth::Nexmora::ImportExport {

using namespace Foundation;
using Data::StructuredCell;
using Data::StructuredScanRaster;

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// While the points are read, a cell's direction waits in the bytes the
// finished cell does not use yet: the azimuth in the normal and segment
// bytes, the elevation in the offset and unused bytes.
void stashDirection(uint8_t* cell, float azimuth, float elevation) {
  uint8_t e[4];
  // memcpy moves the raw bits of the float, so nothing is rounded and the cell needs no particular
  // alignment.
  std::memcpy(cell + StructuredCell::kNormal, &azimuth, 4);
  std::memcpy(e, &elevation, 4);
  cell[StructuredCell::kAzimuthOffset] = e[0];
  cell[StructuredCell::kElevationOffset] = e[1];
  cell[StructuredCell::kUnused] = e[2];
  cell[StructuredCell::kUnused + 1] = e[3];
}

// Has to read the four elevation bytes in the order stashDirection wrote them, and has to run
// before anything else is stored in those bytes.
void unstashDirection(const uint8_t* cell, float& azimuth, float& elevation) {
  const uint8_t e[4] = {cell[StructuredCell::kAzimuthOffset], cell[StructuredCell::kElevationOffset],
                        cell[StructuredCell::kUnused], cell[StructuredCell::kUnused + 1]};
  std::memcpy(&azimuth, cell + StructuredCell::kNormal, 4);
  std::memcpy(&elevation, e, 4);
}

// Weighted sums of (index, angle) for a least-squares line.
struct LineFit {
  double w = 0, x = 0, y = 0, xx = 0, xy = 0;
  void add(double index, double angle, double weight) {
    w += weight;
    x += weight * index;
    y += weight * angle;
    xx += weight * index * index;
    xy += weight * index * angle;
  }
  // angle = intercept + slope * index; false when the indexes do not span a line.
  bool solve(double& intercept, double& slope) const {
    // d is zero when all the weight lies on one index, where no slope exists. For indexes 0 and 1
    // with weight 1 each, w = 2, x = 1 and xx = 1, so d = 1. The limit grows with w * w as d does,
    // so the test does not depend on how many points there are.
    const double d = w * xx - x * x;
    if (!(w > 0.0) || !(std::fabs(d) > 1e-9 * w * w)) return false;
    slope = (w * xy - x * y) / d;
    intercept = (y - slope * x) / w;
    // A slope of zero is refused too: it becomes the angle between neighbouring pixels, which must
    // not vanish.
    return std::isfinite(slope) && std::isfinite(intercept) && slope != 0.0;
  }
};

// Fits angle = intercept + slope * index to the mean angles of the indexes
// with points (weighted by their counts), then again without the indexes
// further than half a step from the first line.
bool fitAxis(const std::vector<double>& angle, const std::vector<double>& weight, double& intercept, double& slope) {
  LineFit first;
  size_t used = 0;
  for (size_t i = 0; i < angle.size(); ++i) {
    if (weight[i] > 0.0) {
      first.add(double(i), angle[i], weight[i]);
      ++used;
    }
  }
  if (used < 2 || !first.solve(intercept, slope)) return false;
  LineFit second;
  const double tolerance = 0.5 * std::fabs(slope);
  for (size_t i = 0; i < angle.size(); ++i) {
    if (weight[i] > 0.0 && std::fabs(angle[i] - (intercept + slope * double(i))) <= tolerance)
      second.add(double(i), angle[i], weight[i]);
  }
  double i2 = 0, s2 = 0;
  if (second.solve(i2, s2)) {
    intercept = i2;
    slope = s2;
  }
  return true;
}

// The nominal angle of each pixel of an axis (the smaller end of its interval).
std::vector<double> nominalAngles(double start, double step, uint64_t count) {
  std::vector<double> out(count);
  for (uint64_t i = 0; i < count; ++i) out[i] = step > 0.0 ? start + double(i) * step : start + double(i + 1) * step;
  return out;
}

// Runs body(begin, end) over [0, count) in blocks on up to `threads` threads.
template <class Body>
void parallelBlocks(uint64_t count, unsigned threads, const Body& body) {
  // There is at least one block, and there are no more blocks than items unless count is 0. Ten
  // items on four threads split at 0, 2, 5, 7 and 10, so the blocks meet without gaps or overlap.
  // The call returns only after all threads have joined, which lets body capture locals by
  // reference.
  const unsigned n = unsigned(std::clamp<uint64_t>(count, 1, std::max(1u, threads)));
  std::vector<std::thread> pool;
  pool.reserve(n);
  for (unsigned t = 0; t < n; ++t) {
    pool.emplace_back([&, t] { body(count * t / n, count * (t + 1) / n); });
  }
  for (auto& th : pool) th.join();
}

}  // namespace

// The sums are of fixed-point values, so that they come out the same in
// whatever order the readers add them (the model does not depend on the
// number of threads): 2^30 units per unit of a cosine or sine or per radian
// of elevation, at most 2^31 points per column or row.
struct StructuredDataSourceProcessor::DirectionSums {
  // The largest sum stays within 64 bits: 2^31 points of 2^30 units make 2^61, and an elevation of
  // up to pi/2 raises that by less than a factor of two.
  static constexpr double kUnit = double(int64_t(1) << 30);
  static int64_t fixed(double v) { return int64_t(std::llround(v * kUnit)); }

  DirectionSums(uint64_t rows, uint64_t columns)
      : columnCos(columns), columnSin(columns), columnCount(columns), rowSum(rows), rowCount(rows) {}
  std::vector<int64_t> columnCos, columnSin;
  std::vector<uint32_t> columnCount;
  std::vector<int64_t> rowSum;
  std::vector<uint32_t> rowCount;
};

// Base and structured_ hold the same source; the second pointer keeps the derived type, so that
// the grid, pose and intensity limits can be asked for without a cast.
StructuredDataSourceProcessor::StructuredDataSourceProcessor(StructuredDataSource* source, std::wstring path)
    : Base(source, std::move(path), 0), structured_(source) {}

// Defined here because destroying the pooled sums needs the complete DirectionSums type, which
// only this file has.
StructuredDataSourceProcessor::~StructuredDataSourceProcessor() = default;

int StructuredDataSourceProcessor::preParse(const std::wstring& path) {
  if (const int r = Base::preParse(path); r != 0) return r;
  ImportStatusData& data = *importData_;
  structured_->getGridSize(rows_, columns_);
  // Bounds the raster's memory by the number of points, so that a source with few points cannot
  // claim a huge grid. One million points allow 8,000,000 + 16,777,216 = 24,777,216 cells, so a
  // grid of 5000 by 5000 is refused. Capping the count at 2^40 keeps the multiplication from
  // overflowing.
  const uint64_t limit = std::min<uint64_t>(pointCount_, uint64_t(1) << 40) * 8 + (uint64_t(1) << 24);
  // The zero tests come first because the last test divides by columns_; dividing the limit avoids
  // a product of rows and columns that could overflow.
  if (rows_ == 0 || columns_ == 0 || rows_ > QvSphericalModel::kMaxAxisCount ||
      columns_ > QvSphericalModel::kMaxAxisCount || rows_ > limit / columns_)
    return 1;
  std::array<double, 3> translation{}, euler{};
  structured_->getScanTransform(translation, euler);
  for (int k = 0; k < 3; ++k) {
    if (!std::isfinite(translation[size_t(k)]) || !std::isfinite(euler[size_t(k)])) return 1;
  }
  structured_->getIntensityRange(intensityMin_, intensityMax_);
  raster_ = std::make_shared<StructuredScanRaster>();
  if (!raster_->allocateCells(rows_, columns_)) return 1;
  // One bit per cell, rounded up to whole 64-bit words: 100 cells take two words. All bits start
  // clear, meaning that no pixel is taken yet.
  claimed_ = std::make_unique<std::atomic<uint64_t>[]>((rows_ * columns_ + 63) / 64);
  data.structured = 1;
  data.rowCount = uint32_t(rows_);
  data.columnCount = uint32_t(columns_);
  data.translation = translation;
  data.eulerAngles = euler;
  return 0;
}

// Reuses a set of sums that another call has given back, with its totals kept, and makes a new
// zeroed one only when the pool is empty. There are thus no more sets than calls of readAll that
// ran at once. The allocation happens outside the lock.
std::unique_ptr<StructuredDataSourceProcessor::DirectionSums> StructuredDataSourceProcessor::takeSums() {
  {
    std::lock_guard<std::mutex> lock(sumsMutex_);
    if (!sums_.empty()) {
      std::unique_ptr<DirectionSums> s = std::move(sums_.back());
      sums_.pop_back();
      return s;
    }
  }
  return std::make_unique<DirectionSums>(rows_, columns_);
}

// The totals stay in the set; processRangeImage later collects whatever lies in the pool, so a set
// not given back would be missing from the fit.
void StructuredDataSourceProcessor::giveSums(std::unique_ptr<DirectionSums> sums) {
  std::lock_guard<std::mutex> lock(sumsMutex_);
  sums_.push_back(std::move(sums));
}

// Both ends of each clip are inclusive. The intensity limits are percentages of the source's
// range: with limits 0 to 2000, an intensity of 500 is 25 percent and falls to a minimum of 30.
bool StructuredDataSourceProcessor::keptByClips(double range, float intensity) const {
  const ScanConversionSettings& s = input_.settings;
  if (s.rangeClipOn != 0 && (range < s.minRange || range > s.maxRange)) return false;
  // Without a real intensity range there is no percentage to compute, and the division below would
  // be by zero, so the intensity clip is then skipped.
  if (intensityMax_ > intensityMin_ && (s.minIntensity > 0.0f || s.maxIntensity != FLT_MAX)) {
    const double percent = 100.0 * (double(intensity) - intensityMin_) / (intensityMax_ - intensityMin_);
    if (percent < double(s.minIntensity)) return false;
    if (s.maxIntensity != FLT_MAX && percent > double(s.maxIntensity)) return false;
  }
  return true;
}

// Fills the cell for the first point that claims the pixel; a later one returns before touching
// the cell or the sums, so it does not weigh on the fit either.
void StructuredDataSourceProcessor::storeInCell(uint64_t row, uint64_t column, const StructuredOctreeImportPoint& p,
                                                double range, double azimuth, double elevation, DirectionSums& sums) {
  const uint64_t at = row * columns_ + column;
  const uint64_t bit = uint64_t(1) << (at % 64);
  // fetch_or sets the bit and reports its old value in one step, so of two readers with the same
  // pixel exactly one sees it clear and writes the cell. Relaxed order is enough to pick that one.
  // Cell 130 is bit 2 of word 2.
  if ((claimed_[at / 64].fetch_or(bit, std::memory_order_relaxed) & bit) != 0) return;
  uint8_t* cell = raster_->cell({column, row});
  // Ranges too small to tell from an empty cell still mark the pixel taken.
  StructuredCell::setRange(cell, std::max(float(range), float(StructuredCell::kEmptyRange * 2)));
  cell[StructuredCell::kColour + 0] = p.rgba[0];
  cell[StructuredCell::kColour + 1] = p.rgba[1];
  cell[StructuredCell::kColour + 2] = p.rgba[2];
  double scaled = double(p.intensity);
  // With limits 0 to 1000, an intensity of 250 becomes 16383.75 and is stored as 16384. Values
  // outside the limits are clamped before the cast, as they would not fit 16 bits.
  if (intensityMax_ > intensityMin_) scaled = 65535.0 * (scaled - intensityMin_) / (intensityMax_ - intensityMin_);
  StructuredCell::setIntensity(cell, uint16_t(std::clamp(std::nearbyint(scaled), 0.0, 65535.0)));
  stashDirection(cell, float(azimuth), float(elevation));
  // Azimuths cannot be averaged directly: 3.13 and -3.13 would give 0, although both point near
  // pi. Summed as cosine and sine they give the right direction.
  sums.columnCos[column] += DirectionSums::fixed(std::cos(azimuth));
  sums.columnSin[column] += DirectionSums::fixed(std::sin(azimuth));
  sums.columnCount[column] += 1;
  sums.rowSum[row] += DirectionSums::fixed(elevation);
  sums.rowCount[row] += 1;
}

// Works through one source or one part of it, and several calls may run at once: the sums and
// counters are local, and shared state is touched only through atomics, claimed pixels or a lock.
// It returns false on cancellation, on a failed write or read, and for a source that is not
// gridded.
bool StructuredDataSourceProcessor::readAll(IQvUserDataSource& src,
                                            TempPointWriter<StructuredOctreeImportPoint>& writer, bool reportProgress) {
  auto* gridded = dynamic_cast<StructuredDataSource*>(&src);
  if (gridded == nullptr) return false;
  std::unique_ptr<DirectionSums> sums = takeSums();
  StructuredOctreeImportPoint p;
  uint64_t n = 0, dropped = 0, skipped = 0, clipped = 0;
  constexpr uint64_t kStep = 1 << 16;
  bool ok = true;
  while (gridded->readNextPoint()) {
    ++n;
    // The shared counter and the cancel flag are visited once per 65,536 points to keep the loop
    // cheap. For 200,000 points that adds 196,608 here, and the remaining 3,392 follow after the
    // loop.
    if (n % kStep == 0) {
      read_.fetch_add(kStep, std::memory_order_relaxed);
      if (isCancelled()) {
        ok = false;
        break;
      }
      if (reportProgress) setProgress(gridded->getProgress() * 100.0);
    }
    if (!readPoint(*gridded, p)) {
      ++dropped;
      continue;
    }
    uint64_t row = 0, column = 0;
    double range = 0, azimuth = 0, elevation = 0;
    gridded->getPixel(row, column);
    gridded->getSpherical(range, azimuth, elevation);
    // Written as !(range > 0.0) so that NaN fails as well. The row and column tests protect the
    // array accesses in storeInCell, which does not check them.
    if (row >= rows_ || column >= columns_ || !(range > 0.0) || !std::isfinite(range) || !std::isfinite(azimuth) ||
        !std::isfinite(elevation)) {
      ++skipped;
      continue;
    }
    if (!keptByClips(range, p.intensity)) {
      ++clipped;
      continue;
    }
    p.azimuth = float(azimuth);
    p.elevation = float(elevation);
    // The point is written before its cell is filled, so a point whose write failed leaves no
    // trace in the range image.
    if (writer.add(p) != 0) {
      ok = false;
      break;
    }
    storeInCell(row, column, p, range, azimuth, elevation, *sums);
  }
  read_.fetch_add(n % kStep, std::memory_order_relaxed);
  dropped_.fetch_add(dropped, std::memory_order_relaxed);
  skipped_.fetch_add(skipped + gridded->getSkippedRecordCount(), std::memory_order_relaxed);
  clipped_.fetch_add(clipped, std::memory_order_relaxed);
  // Given back after a failed or cancelled read too.
  giveSums(std::move(sums));
  if (const QvScanMetaData* meta = gridded->getScanMetaData()) {
    // Readers finish at different times, so the capability bits are merged under a lock; the
    // result has every bit that one of them reported.
    std::lock_guard<std::mutex> lock(capabilitiesMutex_);
    capabilities_ |= meta->capabilities;
  }
  // A source whose read failed did not give all its points.
  return ok && gridded->getErrorCode() != 2 && !isCancelled() && writer.flush();
}

// The clipped points are counted by the readers, so their total is complete only after the base
// has run them; it is added to what the count already holds.
int StructuredDataSourceProcessor::parsePoints() {
  const int r = Base::parsePoints();
  importData_->droppedByClip += clipped_.load();
  return r;
}

// The claim bits serve only while points are stored, so their memory is released here; storeInCell
// must not run afterwards.
int StructuredDataSourceProcessor::postParse() {
  const int r = Base::postParse();
  claimed_.reset();
  return r;
}

// Derives the spherical model from the measured directions. It takes the sums out of the pool, so
// it can succeed only once per read, and it fails when either axis has fewer than two filled
// indexes.
int StructuredDataSourceProcessor::processRangeImage() {
  if (!raster_ || isCancelled()) return 1;
  // The sums of all readers, in the first.
  std::vector<std::unique_ptr<DirectionSums>> all;
  {
    std::lock_guard<std::mutex> lock(sumsMutex_);
    all.swap(sums_);
  }
  if (all.empty()) return 1;
  DirectionSums& s = *all.front();
  for (size_t k = 1; k < all.size(); ++k) {
    for (uint64_t c = 0; c < columns_; ++c) {
      s.columnCos[c] += all[k]->columnCos[c];
      s.columnSin[c] += all[k]->columnSin[c];
      s.columnCount[c] += all[k]->columnCount[c];
    }
    for (uint64_t r = 0; r < rows_; ++r) {
      s.rowSum[r] += all[k]->rowSum[r];
      s.rowCount[r] += all[k]->rowCount[r];
    }
    // Each set is released as soon as it is merged, which lowers the memory in use step by step.
    all[k].reset();
  }
  if (isCancelled()) return 1;

  // Mean azimuth per column, unwrapped along the columns so that a grid
  // crossing +-pi stays one line; mean elevation per row.
  std::vector<double> azimuth(columns_), columnWeight(columns_), elevation(rows_), rowWeight(rows_);
  bool havePrevious = false;
  double previous = 0.0;
  for (uint64_t c = 0; c < columns_; ++c) {
    columnWeight[c] = double(s.columnCount[c]);
    if (s.columnCount[c] == 0) continue;
    // atan2 depends only on the ratio of the two sums, so neither the fixed-point unit nor the
    // point count has to be divided out.
    double a = std::atan2(double(s.columnSin[c]), double(s.columnCos[c]));
    // Picks the whole-turn shift that lands nearest the last filled column: after 3.13, a mean of
    // -3.13 becomes about 3.153. Empty columns are passed over and keep weight 0, so the fit
    // ignores them.
    if (havePrevious) a = previous + std::remainder(a - previous, kTwoPi);
    azimuth[c] = previous = a;
    havePrevious = true;
  }
  for (uint64_t r = 0; r < rows_; ++r) {
    rowWeight[r] = double(s.rowCount[r]);
    if (s.rowCount[r] != 0) elevation[r] = double(s.rowSum[r]) / DirectionSums::kUnit / rowWeight[r];
  }
  // Frees the last set of sums; s refers into it and must not be used from here on.
  all.clear();
  double a0 = 0, da = 0, e0 = 0, de = 0;
  if (!fitAxis(azimuth, columnWeight, a0, da) || !fitAxis(elevation, rowWeight, e0, de)) return 1;

  // Pixel i covers [centre - step / 2, centre + step / 2) around its fitted
  // direction; the azimuth axis is moved by whole turns so that its middle
  // lies in [-pi, pi].
  const double columnsD = double(columns_), rowsD = double(rows_);
  // The fitted line runs through pixel centres, so the axis begins half a step earlier. With a0 =
  // 3.2, da = 0.01 and 400 columns, the start is 3.195 and the middle 5.195; one turn is taken
  // off, leaving a start of about -3.088 and a middle of about -1.088.
  double azimuthStart = a0 - 0.5 * da;
  azimuthStart -= kTwoPi * std::round((azimuthStart + 0.5 * da * columnsD) / kTwoPi);
  const double azimuthEnd = azimuthStart + da * columnsD;
  const double elevationStart = e0 - 0.5 * de;
  const double elevationEnd = elevationStart + de * rowsD;
  QvSphericalModel model(QvAngle::createFromRadians(da), QvAngle::createFromRadians(de),
                         QvAngle::createFromRadians(azimuthStart), QvAngle::createFromRadians(azimuthEnd),
                         QvAngle::createFromRadians(elevationStart), QvAngle::createFromRadians(elevationEnd));
  // The model works out its own counts from the angles; if they differed from the grid, cells and
  // model would no longer describe the same pixels, so the import stops.
  if (model.getColumnCount() != columns_ || model.getRowCount() != rows_) return 1;
  raster_->model = model;
  ImportStatusData& data = *importData_;
  // A negative step makes the axis run downwards, with its start above its end, so the limits are
  // sorted here.
  data.minAzimuth = std::min(azimuthStart, azimuthEnd);
  data.maxAzimuth = std::max(azimuthStart, azimuthEnd);
  data.minElevation = std::min(elevationStart, elevationEnd);
  data.maxElevation = std::max(elevationStart, elevationEnd);
  return isCancelled() ? 1 : 0;
}

int StructuredDataSourceProcessor::generateRangeImage() {
  if (!raster_ || isCancelled()) return 1;
  StructuredScanRaster& raster = *raster_;
  double azimuthStart = 0, azimuthStep = 0, elevationStart = 0, elevationStep = 0;
  raster.model.getAngleInformation(azimuthStart, azimuthStep, elevationStart, elevationStep);
  const double precision = raster.model.computeTargetPrecision(8);
  if (!(precision > 0.0)) return 1;
  const std::vector<double> columnAngle = nominalAngles(azimuthStart, azimuthStep, columns_);
  const std::vector<double> rowAngle = nominalAngles(elevationStart, elevationStep, rows_);
  std::atomic<uint64_t> empty{0};
  // Each thread handles its own rows, so cells need no locking; the shared empty count is added
  // once per block.
  parallelBlocks(rows_, importThreadCount(), [&](uint64_t begin, uint64_t end) {
    uint64_t emptyHere = 0;
    for (uint64_t r = begin; r < end; ++r) {
      // Leaves the block without adding its empty count, which does no harm because the cancel
      // check after the join discards the result.
      if (isCancelled()) return;
      uint8_t* cell = raster.cells[r].data();
      for (uint64_t c = 0; c < columns_; ++c, cell += StructuredCell::kSize) {
        if (StructuredCell::isEmpty(cell)) {
          ++emptyHere;
          continue;
        }
        float a = 0, e = 0;
        // The order matters: the angles are taken out first, then the bytes from kNormal to the
        // end of the cell are cleared, and only then are the final offsets written. Clearing first
        // would lose the direction.
        unstashDirection(cell, a, e);
        std::memset(cell + StructuredCell::kNormal, 0, StructuredCell::kSize - StructuredCell::kNormal);
        StructuredCell::setDirectionOffsets(cell, double(a), double(e), columnAngle[c], rowAngle[r], precision);
      }
    }
    empty.fetch_add(emptyHere);
  });
  if (isCancelled()) return 1;
  raster.emptyCellCount = empty.load();
  Data::buildAngleTables(raster, precision);
  // Moving the raster out leaves raster_ null, so a second call returns 1 instead of converting
  // finished cells again.
  importData_->rangeImage = std::move(raster_);
  return 0;
}

}  // namespace Korveth::Nexmora::ImportExport
