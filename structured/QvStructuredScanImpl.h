#pragma once
// The implementation behind QvStructuredScan: the in-memory range image, the
// scan's shot, the segment count and the flags that tell save what changed.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/common/QvCode.h"
#include "platform/common/QvSharedPtr.h"
#include "platform/common/QvSphericalModel.h"
#include "platform/data/QvShot.h"
#include "QvStructuredScan.h"
#include "structured/StructuredScanRaster.h"

namespace Korveth::Nexmora::Data {

// A new raster filled from the raster cache beside the scan file at `path`.
// Never null unless memory runs out; the outcome of the read is the raster's
// load code.
std::unique_ptr<StructuredScanRaster> openStructuredScanRaster(const std::wstring& path);

class QvStructuredScan::Impl {
 public:
  Impl() = default;
  Impl(std::shared_ptr<QvLaserShot> shot, QvFileAccess access) : laserShot(std::move(shot)), fileAccess(access) {}
  virtual ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  std::unique_ptr<StructuredScanRaster> raster;
  std::shared_ptr<QvLaserShot> laserShot;
  bool processed = false;
  uint64_t segmentCount = 0;
  Foundation::QvSharedPtr<Foundation::QvSphericalModel> model;
  bool normalsChanged = false;
  bool segmentIdsChanged = false;
  bool pixelsChanged = false;
  QvFileAccess fileAccess = QV_FILE_ACCESS_READ_WRITE;
  // Set once the image has been given its shot's segment ids and normals (or
  // the "none" values where the shot has none) ahead of the first segment or
  // normal edit, so that an edit never leaves the other pixels at 0.
  bool editBaseline = false;

  bool isLoaded() const { return raster && model && raster->loadCode == Foundation::QV_SUCCESS; }
  bool load();
  void unload();
  bool process();

  // The cell of a pixel of the loaded image, or null.
  uint8_t* cellAt(const QvPixelIndex& pixel) const {
    if (!isLoaded() || !raster->contains(pixel)) return nullptr;
    return raster->cell(pixel);
  }
  // The pixel of a point in the scan's frame (possibly outside the image).
  QvPixelIndex pixelOf(const Foundation::QvVector3T<double>& point) const;
  // Runs process once before the first segment or normal edit; pixels the
  // shot has no value for get "no segment" and the zero normal's index.
  void prepareForLabelEdit();

  Foundation::QvCode save();
  Foundation::QvCode saveEdits();
  Foundation::QvCode writeNormalsImage();
  Foundation::QvCode writeSegmentEdits();
  Foundation::QvCode exportSphericalColorImage(const Foundation::QvString& path);
};

}  // namespace Korveth::Nexmora::Data
