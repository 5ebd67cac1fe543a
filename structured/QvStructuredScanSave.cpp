// Saving a structured scan's edits and exporting its colour image.
#include <sys/stat.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/common/QvUtf8.h"
#include "platform/filesystem/QvFileSystem.h"
#include "platform/io/ImageWriters.h"
#include "structured/QvStructuredScanImpl.h"
#include "structured/ScanSegmenter.h"
#include "structured/StructuredScanCache.h"

namespace Korveth::Nexmora::Data {

using Foundation::QV_FAILURE;
using Foundation::QV_READ_ONLY_TARGET;
using Foundation::QV_SUCCESS;
using Foundation::QvCode;
using Foundation::QvFileSystem;
using Foundation::QvString;

namespace {

// Side files that are not rewritten get the scan file's time plus this many
// nanoseconds, so they stay newer than the cache they were derived from.
constexpr int64_t kSideFileTimeOffset = 100;

void touchIfExists(const std::wstring& path, int64_t time) {
  if (QvFileSystem::exists(path)) QvFileSystem::modifyLastWriteTime(path, time);
}

// One u16 per pixel of the raster, row by row, from the cell field at `offset`.
std::vector<uint16_t> cellField(const StructuredScanRaster& raster, size_t offset) {
  std::vector<uint16_t> values;
  values.reserve(size_t(raster.rows * raster.columns));
  for (const auto& row : raster.cells)
    for (size_t at = 0; at < row.size(); at += StructuredCell::kSize)
      values.push_back(Foundation::loadLittleEndian<uint16_t>(row.data() + at + offset));
  return values;
}

bool ensureFolder(const std::wstring& file) {
  const std::wstring folder = QvFileSystem::parentPath(file);
  return QvFileSystem::isDirectory(folder) || QvFileSystem::createDirectory(folder, false);
}

// One file of a set replaced together: its completed content beside the
// target, and the name under which the target's previous content is kept
// until the whole set is in place (file-system names, made before anything
// is moved, so that moving needs no memory).
struct Replacement {
  std::string completed;
  std::string target;
  std::string kept;
  bool hadTarget = false;
  bool placed = false;

  Replacement(const std::wstring& completedFile, const std::wstring& targetFile, std::wstring_view keptExtension)
      : completed(Foundation::toUtf8(completedFile)),
        target(Foundation::toUtf8(targetFile)),
        kept(Foundation::toUtf8(QvFileSystem::replaceExtension(targetFile, keptExtension))) {}
};

// Keeps the target's content under `kept` without taking the target away: a
// second link to the same file, or a copy where the file system has no links.
bool keepPrevious(const Replacement& r) noexcept {
  ::unlink(r.kept.c_str());  // a stale one from an interrupted save
  if (::link(r.target.c_str(), r.kept.c_str()) == 0) return true;
  try {
    return QvFileSystem::copyFile(Foundation::fromUtf8(r.target), Foundation::fromUtf8(r.kept), false);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Puts every completed file over its target, all or none. Each target that
// exists is kept first and then replaced by one rename, so no target is ever
// missing. When a step fails, the targets already replaced get their previous
// content back (the ones that did not exist are removed) and false is
// returned; the completed files that were not placed stay for the caller.
bool replaceAllOrNone(std::vector<Replacement>& set) noexcept {
  bool ok = true;
  for (Replacement& r : set) {
    struct stat st;
    r.hadTarget = ::lstat(r.target.c_str(), &st) == 0;
    if ((r.hadTarget && !keepPrevious(r)) || ::rename(r.completed.c_str(), r.target.c_str()) != 0) {
      ok = false;
      break;
    }
    r.placed = true;
  }
  for (Replacement& r : set) {
    if (!ok && r.placed) {
      // A previous content that cannot be put back stays under its kept name.
      if (r.hadTarget) ::rename(r.kept.c_str(), r.target.c_str());
      else ::unlink(r.target.c_str());
      continue;
    }
    if (r.hadTarget) ::unlink(r.kept.c_str());
  }
  return ok;
}

}  // namespace

QvCode QvStructuredScan::Impl::save() {
  // Memory that runs out anywhere in the save, on any of its threads, is a
  // failed save; each writer below leaves its previous files in place.
  try {
    return saveEdits();
  } catch (const std::bad_alloc&) {
    return QV_FAILURE;
  }
}

QvCode QvStructuredScan::Impl::saveEdits() {
  if (fileAccess == QV_FILE_ACCESS_READ_ONLY) return QV_READ_ONLY_TARGET;
  if (!pixelsChanged && !normalsChanged && !segmentIdsChanged) return QV_SUCCESS;
  if (!laserShot || !isLoaded()) return QV_FAILURE;
  const std::wstring& scanPath = laserShot->getFilePath().str();
  const QvPanoManager pano = laserShot->getRangeImageStatus()->PanoManager;
  if (pixelsChanged) {
    if (QvFileSystem::isReadOnly(scanPath)) return QV_FAILURE;
    try {
      if (writeStructuredScanCache(*raster, scanPath) != QV_SUCCESS) return QV_FAILURE;
    } catch (const std::bad_alloc&) {
      return QV_FAILURE;
    }
    const int64_t t = QvFileSystem::lastWriteTime(scanPath);
    touchIfExists(pano.getBadPointsFile(), t);
    if (!normalsChanged) touchIfExists(pano.getNormalsImageFile(), t + kSideFileTimeOffset);
    if (!segmentIdsChanged) {
      touchIfExists(pano.getSegmentFilePath(), t + kSideFileTimeOffset);
      touchIfExists(pano.getSegmentInfoPath(), t + kSideFileTimeOffset);
      touchIfExists(pano.getSegmentImageFile(), t + kSideFileTimeOffset);
    }
  }
  if (normalsChanged && writeNormalsImage() != QV_SUCCESS) return QV_FAILURE;
  if (!segmentIdsChanged) return QV_SUCCESS;
  return writeSegmentEdits() == QV_SUCCESS ? QV_SUCCESS : QV_FAILURE;
}

QvCode QvStructuredScan::Impl::writeNormalsImage() {
  if (!isLoaded() || !laserShot) return QV_FAILURE;
  const std::wstring file = laserShot->getRangeImageStatus()->PanoManager.getNormalsImageFile();
  if (QvFileSystem::isReadOnly(file)) return QV_READ_ONLY_TARGET;
  if (!ensureFolder(file)) return QV_FAILURE;
  try {
    // Written beside the old image and renamed over it, so a failure keeps it.
    return writeCompressedU16File(cellField(*raster, StructuredCell::kNormal), file) ? QV_SUCCESS : QV_FAILURE;
  } catch (const std::bad_alloc&) {
    return QV_FAILURE;
  }
}

QvCode QvStructuredScan::Impl::writeSegmentEdits() {
  if (!isLoaded() || !laserShot) return QV_FAILURE;
  const QvPanoManager pano = laserShot->getRangeImageStatus()->PanoManager;
  const std::wstring segmentFile = pano.getSegmentFilePath();
  if (QvFileSystem::isReadOnly(segmentFile)) return QV_READ_ONLY_TARGET;
  const std::wstring boundsFile = pano.getSegmentInfoPath();
  const std::wstring imageFile = pano.getSegmentImageFile();
  // The three files are replaced together: each is first completed beside its
  // target, then all are put in place or none.
  if (QvFileSystem::isReadOnly(boundsFile) || QvFileSystem::isReadOnly(imageFile)) return QV_FAILURE;
  const std::wstring segmentTemp = QvFileSystem::replaceExtension(segmentFile, L".sgp_temp");
  const std::wstring boundsTemp = QvFileSystem::replaceExtension(boundsFile, L".sgb_temp");
  const std::wstring imageTemp = QvFileSystem::replaceExtension(imageFile, L".u16z_temp");
  const auto dropTemporaries = [&] {
    for (const std::wstring* p : {&segmentTemp, &boundsTemp, &imageTemp})
      if (QvFileSystem::exists(*p)) QvFileSystem::remove(*p);
  };
  try {
    std::vector<uint16_t> labels = cellField(*raster, StructuredCell::kSegment);
    auto grid = std::unique_ptr<RangeCellGrid>(new RangeCellGrid());
    if (!readStructuredScanCache(*grid, laserShot->getFilePath().str())) return QV_FAILURE;
    if (grid->columns != raster->columns || grid->rows != raster->rows) return QV_FAILURE;
    Engine::QvCustomizedSegmentation segmenter(&grid, grid->columns, grid->rows);
    if (!segmenter.assignSegmentLabels(std::move(labels), 0)) return QV_FAILURE;
    if (!ensureFolder(segmentTemp)) return QV_FAILURE;

    std::vector<uint16_t> image;
    image.reserve(size_t(grid->rows * grid->columns));
    for (uint64_t row = 0; row < grid->rows; ++row)
      for (uint64_t column = 0; column < grid->columns; ++column)
        image.push_back(Engine::gridLabel(*grid, column, row));

    const bool written = segmenter.writeSegmentBoundsFile(boundsTemp) && segmenter.writeSegmentFile(segmentTemp) &&
                         writeCompressedU16File(image, imageTemp);
    if (!written) {
      dropTemporaries();
      return QV_FAILURE;
    }
    std::vector<Replacement> set;
    set.emplace_back(segmentTemp, segmentFile, L".sgp_prev");
    set.emplace_back(boundsTemp, boundsFile, L".sgb_prev");
    set.emplace_back(imageTemp, imageFile, L".u16z_prev");
    if (!replaceAllOrNone(set)) {
      dropTemporaries();
      return QV_FAILURE;
    }
    segmentCount = segmenter.getSegmentCount();
    return QV_SUCCESS;
  } catch (const std::bad_alloc&) {
    dropTemporaries();
    return QV_FAILURE;
  }
}

QvCode QvStructuredScan::Impl::exportSphericalColorImage(const QvString& path) {
  if (!load()) return QV_FAILURE;
  const Foundation::QvSphericalModel& m = *model;
  const uint64_t columns = m.getColumnCount();
  const uint64_t rows = m.getRowCount();
  std::vector<unsigned char> rgb;
  try {
    rgb.assign(size_t(rows * columns * 3), 0);
  } catch (const std::bad_alloc&) {
    return QV_FAILURE;
  }
  const StructuredScanRaster& r = *raster;
  tbb::parallel_for(tbb::blocked_range<uint64_t>(0, rows * columns), [&](const tbb::blocked_range<uint64_t>& range) {
    for (uint64_t i = range.begin(); i != range.end(); ++i) {
      const QvPixelIndex pixel{i % columns, i / columns};
      if (!r.contains(pixel)) continue;
      const uint8_t* cell = r.cell(pixel);
      for (int k = 0; k < 3; ++k) rgb[size_t(3 * i + k)] = cell[StructuredCell::kColour + k];
    }
  });
  return writeJpegFile(path, rgb.data(), rows, columns) ? QV_SUCCESS : QV_FAILURE;
}

}  // namespace Korveth::Nexmora::Data
