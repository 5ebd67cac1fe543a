/*
 * Holds one scan's range, colour, intensity, normal and segment id per pixel in memory and lets
 * callers read and edit them by pixel or by 3D point. Each handle points to an Impl record: load
 * brings in the raster and its spherical model, process then lays the laser shot's segment ids and
 * normals over the cells, and the accessors look a cell up with cellAt. Point overloads first turn
 * the point into a pixel through the model. Setters write into the cell and raise a flag for the
 * kind of data changed, and the first normal or segment edit also settles the values it starts
 * from.
 */
#include "QvStructuredScan.h"

#include <cmath>
#include <new>
#include <utility>
#include <vector>

#include "platform/common/NormalUtils.h"
#include "platform/common/QvBoundary.h"
#include "platform/common/QvImageT.h"
#include "platform/filesystem/QvFileSystem.h"
#include "structured/QvStructuredScanImpl.h"
#include "structured/StructuredScanCache.h"

namespace Korveth::Nexmora::Data {

using Foundation::NormalUtils;
using Foundation::QvCode;
using Foundation::QvFileSystem;
using Foundation::QvSharedPtr;
using Foundation::QvSphericalModel;
using Foundation::QvString;
using Foundation::QvVector3T;

namespace {

// The largest range the cache stores: u32 quanta of 0.0001 m.
constexpr double kLargestRange = 429496.7295;

}  // namespace

// The outcome of the read is not examined here: the raster is returned either way, and load judges
// it through isLoaded.
std::unique_ptr<StructuredScanRaster> openStructuredScanRaster(const std::wstring& path) {
  std::unique_ptr<StructuredScanRaster> raster(new StructuredScanRaster(path));
  if (raster) readStructuredScanCache(*raster, path);
  return raster;
}

// ---------------------------------------------------------------------------
// Impl

QvStructuredScan::Impl::~Impl() = default;

// A raster left by an unsuccessful load is replaced on the next call, so loading can be retried.
// The new raster stays in place even when the answer is false, which lets isLoaded(code) report
// its loadCode.
bool QvStructuredScan::Impl::load() {
  if (isLoaded()) return true;
  if (!laserShot) return false;
  std::unique_ptr<StructuredScanRaster> fresh = openStructuredScanRaster(laserShot->getFilePath().str());
  if (!fresh) return false;
  raster = std::move(fresh);
  model = QvSharedPtr<QvSphericalModel>(new (std::nothrow) QvSphericalModel(raster->model));
  return isLoaded();
}

// Edits that were not saved are lost with the raster, and the flags are cleared so that the next
// load starts fresh. The model is kept, so getSphericalModel still answers and points still map to
// pixels, though there are no cells behind them.
void QvStructuredScan::Impl::unload() {
  raster.reset();
  processed = false;
  segmentCount = 0;
  normalsChanged = segmentIdsChanged = pixelsChanged = false;
  editBaseline = false;
}

// Succeeds only when the shot supplies both segments and normals. If one is missing, the other is
// still written to the cells, processed stays false and the next call does the work again.
bool QvStructuredScan::Impl::process() {
  if (processed) return true;
  if (!isLoaded() || !laserShot) return false;
  StructuredScanRaster& r = *raster;
  const uint64_t columns = r.columns;
  const uint64_t pixelCount = r.columns * r.rows;

  std::vector<Segment> segments;
  std::vector<Patch> patches;
  laserShot->getSegmentsAndPatches(segments, patches);
  bool segmentsDone = false;
  if (!segments.empty() && !patches.empty()) {
    // Clear every id first: the patches need not cover all pixels, and an id that was in the cell
    // before would otherwise survive.
    for (auto& row : r.cells)
      for (size_t at = 0; at < row.size(); at += StructuredCell::kSize)
        StructuredCell::setSegmentId(row.data() + at, StructuredCell::kNoSegment);
    // This counts all segments, including those whose ids cannot be stored: with 70000 segments
    // the count is 70000, but only ids 0 to 65534 are assigned.
    segmentCount = segments.size();
    // Ids at or above 65535 cannot be stored: those segments stay unassigned.
    const size_t labelled = std::min<size_t>(segments.size(), StructuredCell::kNoSegment);
    for (size_t k = 0; k < labelled; ++k) {
      const Segment& s = segments[k];
      // A segment without patches has last = first - 1 (mod 2^32, so first 0
      // gives last 0xFFFFFFFF); that and any other last < first is empty.
      const bool empty = s.lastPatch < s.firstPatch || uint32_t(s.lastPatch + 1u) == s.firstPatch;
      // Without the wrap test, first 0 with last 0xFFFFFFFF would pass as a range and, once
      // clamped below, claim every patch.
      if (empty || s.firstPatch >= patches.size()) continue;
      const uint64_t last = std::min<uint64_t>(s.lastPatch, patches.size() - 1);
      for (uint64_t q = s.firstPatch; q <= last; ++q) {
        for (uint32_t p : patches[q].pixels) {
          // Pixel numbers are row-major: with 1000 columns, 2050 is column 50, row 2. Numbers past
          // the raster are skipped, and empty cells keep kNoSegment. If segments share a pixel,
          // the last one wins.
          if (p >= pixelCount) continue;
          uint8_t* cell = r.cell({p % columns, p / columns});
          if (!StructuredCell::isEmpty(cell)) StructuredCell::setSegmentId(cell, uint16_t(k));
        }
      }
    }
    segmentsDone = true;
  }

  bool normalsDone = false;
  try {
    Foundation::QvImageT<Foundation::QvGrayT<unsigned short>> image(uint32_t(r.columns), uint32_t(r.rows), true);
    // The size must match because the loop below indexes the image with the raster's rows and
    // columns.
    if (laserShot->getNormal(image) && image.getWidth() == r.columns && image.getHeight() == r.rows) {
      // Empty cells get the zero vector's index, whatever the image holds for them.
      const uint16_t zero = NormalUtils::indexForNormal({0.0f, 0.0f, 0.0f});
      for (uint64_t row = 0; row < r.rows; ++row) {
        for (uint64_t column = 0; column < r.columns; ++column) {
          uint8_t* cell = r.cell({column, row});
          StructuredCell::setNormalIndex(
              cell, StructuredCell::isEmpty(cell) ? zero : image.at(uint32_t(row), uint32_t(column)).value);
        }
      }
      normalsDone = true;
    }
  } catch (const std::bad_alloc&) {
  }
  if (segmentsDone && normalsDone) processed = true;
  return processed;
}

// Settles ids and normals before the first edit of either, because a later process would clear and
// rewrite them. It acts at most once until unload resets editBaseline, and does nothing if process
// has already succeeded.
void QvStructuredScan::Impl::prepareForLabelEdit() {
  if (processed || editBaseline || !isLoaded()) return;
  editBaseline = true;
  std::vector<Segment> segments;
  std::vector<Patch> patches;
  if (laserShot) laserShot->getSegmentsAndPatches(segments, patches);
  const bool haveSegments = !segments.empty() && !patches.empty();
  // When process succeeds it has set processed itself, which already protects the coming edit.
  if (process()) return;
  // What process could not give: no segment, and the zero normal's index.
  const uint16_t zero = NormalUtils::indexForNormal({0.0f, 0.0f, 0.0f});
  // process does not tell which half was missing, so the normals are requested again just for the
  // yes or no; the image itself is discarded.
  bool haveNormals = false;
  try {
    Foundation::QvImageT<Foundation::QvGrayT<unsigned short>> image(uint32_t(raster->columns), uint32_t(raster->rows),
                                                                    true);
    haveNormals = laserShot && laserShot->getNormal(image);
  } catch (const std::bad_alloc&) {
  }
  for (auto& row : raster->cells) {
    for (size_t at = 0; at < row.size(); at += StructuredCell::kSize) {
      // Only the missing half is filled in; what process managed to write stays.
      if (!haveSegments) StructuredCell::setSegmentId(row.data() + at, StructuredCell::kNoSegment);
      if (!haveNormals) StructuredCell::setNormalIndex(row.data() + at, zero);
    }
  }
  if (!haveSegments) segmentCount = 0;
  // The image now holds its final ids and normals; a later process must not
  // replace the edits with the shot's values.
  processed = true;
}

// Without a model the result is 2^64 - 1 for both column and row, which lies outside any raster.
QvPixelIndex QvStructuredScan::Impl::pixelOf(const QvVector3T<double>& point) const {
  if (!model) return {~uint64_t(0), ~uint64_t(0)};
  const QvSphericalModel::PixelIndex p = model->imageFromCartesian(point);
  return {p.column, p.row};
}

// ---------------------------------------------------------------------------
// The exported handle

namespace {

// The record of handles whose own record could not be made: no shot, never
// loaded, so nothing ever writes it. Made while the library loads.
const std::shared_ptr<QvStructuredScan::Impl> kRecordWithoutShot = std::make_shared<QvStructuredScan::Impl>();

// A new record, or the one without shot when memory runs out.
template <class... Args>
std::shared_ptr<QvStructuredScan::Impl> makeRecord(Args&&... args) noexcept {
  // The fallback keeps impl_ from being null after construction, so the members use it without a
  // test.
  return Foundation::qvBoundary([&] { return std::make_shared<QvStructuredScan::Impl>(std::forward<Args>(args)...); },
                                [](QvCode) noexcept { return kRecordWithoutShot; });
}

}  // namespace

QvStructuredScan::QvStructuredScan() : impl_(makeRecord()) {}
QvStructuredScan::QvStructuredScan(std::shared_ptr<QvLaserShot> shot, const QvFileAccess& access)
    : impl_(makeRecord(std::move(shot), access)) {}
// A copy shares the record, so a load, unload or edit through one handle shows in the other.
QvStructuredScan::QvStructuredScan(const QvStructuredScan& other) = default;
QvStructuredScan& QvStructuredScan::operator=(const QvStructuredScan& other) = default;
QvStructuredScan::~QvStructuredScan() = default;

// Makes no load call itself, so the caller still has to load the returned handle. A path that does
// not exist gives an empty handle.
QvSharedPtr<QvStructuredScan> QvStructuredScan::fromFile(const QvString& path) {
  return Foundation::qvBoundary(
      [&]() -> QvSharedPtr<QvStructuredScan> {
        if (!QvFileSystem::exists(path.str())) return {};
        auto shot = std::make_shared<QvLaserShot>(QvString(), path, QvString(QvFileSystem::filename(path.str())));
        std::unique_ptr<QvStructuredScan> scan(new QvStructuredScan(std::move(shot), QV_FILE_ACCESS_READ_WRITE));
        // A handle that could not make its record has no shot.
        if (scan->impl_ == kRecordWithoutShot) throw std::bad_alloc();
        QvSharedPtr<QvStructuredScan> handle(scan.release());
        // Throwing sends lack of memory to the boundary, whose answer is the same empty handle as
        // for an absent file.
        if (!handle) throw std::bad_alloc();
        return handle;
      },
      Foundation::qvAnswer(QvSharedPtr<QvStructuredScan>()));
}

Foundation::QvUUID QvStructuredScan::getId() const {
  return impl_->laserShot ? impl_->laserShot->getShotId() : Foundation::QvUUID::nil();
}

QvSharedPtr<QvSphericalModel> QvStructuredScan::getSphericalModel() const { return impl_->model; }

bool QvStructuredScan::load() {
  return Foundation::qvBoundary([&] { return impl_->load(); }, Foundation::qvAnswer(false));
}
// The record without shot can be shared by many handles and must never be written. load and
// process return early for it, but unload would assign its fields, hence this test.
void QvStructuredScan::unload() {
  if (impl_ != kRecordWithoutShot) impl_->unload();
}
bool QvStructuredScan::isLoaded() const { return impl_->isLoaded(); }

// With no raster or no model the code is QV_FAILURE; otherwise it is the raster's own load code,
// so a false answer can carry the specific reason.
bool QvStructuredScan::isLoaded(QvCode& code) const {
  if (impl_->raster && impl_->model) {
    code = QvCode(impl_->raster->loadCode);
    return code == Foundation::QV_SUCCESS;
  }
  code = Foundation::QV_FAILURE;
  return false;
}

bool QvStructuredScan::process() {
  return Foundation::qvBoundary([&] { return impl_->process(); }, Foundation::qvAnswer(false));
}

uint64_t QvStructuredScan::getSegmentCount() const {
  return Foundation::qvBoundary(
      [&]() -> uint64_t {
        if (!impl_->isLoaded()) return 0;
        // Despite being const, this may run process and so change the shared record. If process
        // cannot finish, the answer is 0 even when segments were found and segmentCount is set.
        if (!impl_->processed && !impl_->process()) return 0;
        return impl_->segmentCount;
      },
      Foundation::qvAnswer(uint64_t(0)));
}

// Success means only that the pixel has a cell. Bad points are not filtered out, so callers who
// care must ask isBadPoint.
bool QvStructuredScan::getPosition(const QvPixelIndex& pixel, QvVector3T<double>& position) const {
  if (impl_->cellAt(pixel) == nullptr) return false;
  const std::array<double, 3> p = cellToPoint(*impl_->raster, pixel.column, pixel.row);
  position = {p[0], p[1], p[2]};
  return true;
}

bool QvStructuredScan::getRange(const QvPixelIndex& pixel, float& range) const {
  const uint8_t* cell = impl_->cellAt(pixel);
  if (cell == nullptr) return false;
  range = StructuredCell::range(cell);
  return true;
}
bool QvStructuredScan::getRange(const QvVector3T<double>& point, float& range) const {
  return getRange(impl_->pixelOf(point), range);
}

bool QvStructuredScan::setRange(const QvPixelIndex& pixel, float range) {
  uint8_t* cell = impl_->cellAt(pixel);
  // The limit is 4294967295 quanta of 0.0001 m: the float 429496.71875 passes and the next one,
  // 429496.75, is refused. NaN, infinities and negative values are refused too, while 0 is
  // accepted and makes the pixel a bad point.
  if (cell == nullptr || !std::isfinite(range) || range < 0.0f || double(range) > kLargestRange) return false;
  if (StructuredCell::range(cell) == range) return true;
  StructuredCell::setRange(cell, range);
  impl_->pixelsChanged = true;
  return true;
}
bool QvStructuredScan::setRange(const QvVector3T<double>& point, float range) {
  return setRange(impl_->pixelOf(point), range);
}

// A pixel without a cell counts as bad here, whereas the point overload answers false for a point
// without one. The threshold lies below one quantum of 0.0001 m, so among stored ranges only 0 is
// bad.
bool QvStructuredScan::isBadPoint(const QvPixelIndex& pixel) const {
  const uint8_t* cell = impl_->cellAt(pixel);
  return cell == nullptr || double(StructuredCell::range(cell)) < 0.000001;
}
bool QvStructuredScan::isBadPoint(const QvVector3T<double>& point) const {
  const uint8_t* cell = impl_->cellAt(impl_->pixelOf(point));
  return cell != nullptr && double(StructuredCell::range(cell)) < 0.000001;
}

// Only the range is zeroed; colour, intensity, normal and segment id stay in the cell.
bool QvStructuredScan::setBadPoint(const QvPixelIndex& pixel) {
  uint8_t* cell = impl_->cellAt(pixel);
  if (cell == nullptr) return false;
  if (StructuredCell::range(cell) == 0.0f) return true;
  StructuredCell::setRange(cell, 0.0f);
  impl_->pixelsChanged = true;
  return true;
}
bool QvStructuredScan::setBadPoint(const QvVector3T<double>& point) { return setRange(point, 0.0f); }

bool QvStructuredScan::getColor(const QvPixelIndex& pixel, unsigned char (&rgb)[3]) const {
  const uint8_t* cell = impl_->cellAt(pixel);
  if (cell == nullptr) return false;
  for (int i = 0; i < 3; ++i) rgb[i] = cell[StructuredCell::kColour + i];
  return true;
}
bool QvStructuredScan::getColor(const QvVector3T<double>& point, unsigned char (&rgb)[3]) const {
  return getColor(impl_->pixelOf(point), rgb);
}

bool QvStructuredScan::setColor(const QvPixelIndex& pixel, const unsigned char (&rgb)[3]) {
  uint8_t* cell = impl_->cellAt(pixel);
  if (cell == nullptr) return false;
  for (int i = 0; i < 3; ++i) {
    // Comparing byte by byte means that writing the colour already stored does not mark the scan
    // as changed.
    if (cell[StructuredCell::kColour + i] != rgb[i]) {
      cell[StructuredCell::kColour + i] = rgb[i];
      impl_->pixelsChanged = true;
    }
  }
  return true;
}
bool QvStructuredScan::setColor(const QvVector3T<double>& point, const unsigned char (&rgb)[3]) {
  return setColor(impl_->pixelOf(point), rgb);
}

bool QvStructuredScan::getNormalizedIntensity(const QvPixelIndex& pixel, unsigned char& value) const {
  const uint8_t* cell = impl_->cellAt(pixel);
  if (cell == nullptr) return false;
  // Intensity is stored in 16 bits and only the high byte is returned, so 0x80FF reads as 0x80.
  value = uint8_t(StructuredCell::intensity(cell) >> 8);
  return true;
}
bool QvStructuredScan::getNormalizedIntensity(const QvVector3T<double>& point, unsigned char& value) const {
  return getNormalizedIntensity(impl_->pixelOf(point), value);
}

bool QvStructuredScan::setNormalizedIntensity(const QvPixelIndex& pixel, const unsigned char& value) {
  uint8_t* cell = impl_->cellAt(pixel);
  if (cell == nullptr) return false;
  // The low byte becomes 0. Writing back a value just read can therefore still be a change: 0x80FF
  // reads as 0x80 and is then stored as 0x8000.
  const uint16_t stored = uint16_t(value << 8);
  if (StructuredCell::intensity(cell) == stored) return true;
  StructuredCell::setIntensity(cell, stored);
  impl_->pixelsChanged = true;
  return true;
}
bool QvStructuredScan::setNormalizedIntensity(const QvVector3T<double>& point, const unsigned char& value) {
  return setNormalizedIntensity(impl_->pixelOf(point), value);
}

bool QvStructuredScan::getNormal(const QvPixelIndex& pixel, QvVector3T<float>& normal) const {
  const uint8_t* cell = impl_->cellAt(pixel);
  if (cell == nullptr) return false;
  // Both failures return false, but an empty cell also sets the normal to zero, while a pixel
  // without a cell leaves the caller's value untouched.
  if (StructuredCell::isEmpty(cell)) {
    normal = {0.0f, 0.0f, 0.0f};
    return false;
  }
  normal = NormalUtils::normalForIndex(StructuredCell::normalIndex(cell));
  return true;
}
bool QvStructuredScan::getNormal(const QvVector3T<double>& point, QvVector3T<float>& normal) const {
  // On a loaded scan, a point that hits no cell yields a zero normal, unlike the pixel overload.
  // When nothing is loaded, normal is left as it was.
  if (impl_->isLoaded() && impl_->cellAt(impl_->pixelOf(point)) == nullptr) {
    normal = {0.0f, 0.0f, 0.0f};
    return false;
  }
  return getNormal(impl_->pixelOf(point), normal);
}

bool QvStructuredScan::setNormal(const QvPixelIndex& pixel, const QvVector3T<float>& normal) {
  return Foundation::qvBoundary(
      [&]() -> bool {
        uint8_t* cell = impl_->cellAt(pixel);
        if (cell == nullptr || StructuredCell::isEmpty(cell)) return false;
        // This has to precede the comparison, since it may replace the index being compared. The
        // cell pointer stays valid because the cells are rewritten in place.
        impl_->prepareForLabelEdit();
        const uint16_t index = NormalUtils::indexForNormal(normal);
        // Normals are compared by index, so one that differs slightly but maps to the same index
        // is no change.
        if (StructuredCell::normalIndex(cell) == index) return true;
        StructuredCell::setNormalIndex(cell, index);
        impl_->normalsChanged = true;
        return true;
      },
      Foundation::qvAnswer(false));
}
bool QvStructuredScan::setNormal(const QvVector3T<double>& point, const QvVector3T<float>& normal) {
  return setNormal(impl_->pixelOf(point), normal);
}

// Does not start process, unlike getSegmentCount: until that has run, the id is whatever the cell
// held after loading.
bool QvStructuredScan::getSegmentId(const QvPixelIndex& pixel, unsigned short& id) const {
  const uint8_t* cell = impl_->cellAt(pixel);
  if (cell == nullptr) return false;
  if (StructuredCell::isEmpty(cell)) {
    id = StructuredCell::kNoSegment;
    return false;
  }
  id = StructuredCell::segmentId(cell);
  return true;
}
bool QvStructuredScan::getSegmentId(const QvVector3T<double>& point, unsigned short& id) const {
  return getSegmentId(impl_->pixelOf(point), id);
}

// The id is not checked against the segment count, and segmentCount does not follow the edit.
// Passing kNoSegment takes the pixel out of its segment.
bool QvStructuredScan::setSegmentId(const QvPixelIndex& pixel, const unsigned short& id) {
  return Foundation::qvBoundary(
      [&]() -> bool {
        uint8_t* cell = impl_->cellAt(pixel);
        if (cell == nullptr || StructuredCell::isEmpty(cell)) return false;
        impl_->prepareForLabelEdit();
        if (StructuredCell::segmentId(cell) == id) return true;
        StructuredCell::setSegmentId(cell, id);
        impl_->segmentIdsChanged = true;
        return true;
      },
      Foundation::qvAnswer(false));
}
bool QvStructuredScan::setSegmentId(const QvVector3T<double>& point, const unsigned short& id) {
  return setSegmentId(impl_->pixelOf(point), id);
}

QvCode QvStructuredScan::save() {
  return Foundation::qvBoundary([&] { return impl_->save(); });
}
QvCode QvStructuredScan::exportSphericalColorImage(const QvString& path) {
  return Foundation::qvBoundary([&] { return impl_->exportSphericalColorImage(path); });
}

}  // namespace Korveth::Nexmora::Data
