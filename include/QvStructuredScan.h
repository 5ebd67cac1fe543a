#pragma once
// QvStructuredScan: the host's handle on the range image of a scan taken from
// one station. It loads the image from the scan's raster cache (.qvc) into
// memory, answers per-pixel reads and writes (by pixel, or by a 3-D point in
// the scan's own frame that the scan's spherical model maps to a pixel),
// derives segment ids and normals from the scan's shot, saves edits back to
// the scan's files and exports the colour image.
//
// Copies of a handle denote the same scan: they share one implementation,
// released when the last copy goes. A handle constructed without memory for
// its implementation is a handle without a shot. A handle is used from one
// thread at a time.
#include <cstdint>
#include <memory>

#include "KvthQvExport.h"
#include "platform/common/QvCode.h"
#include "platform/common/QvSharedPtr.h"
#include "platform/common/QvSphericalModel.h"
#include "platform/common/QvString.h"
#include "platform/common/QvUUID.h"
#include "platform/common/QvVector3T.h"
#include "QvFileAccess.h"
#include "QvPixelIndex.h"

namespace Korveth::Nexmora::Data {

class QvLaserShot;
class QvScan;

class KVTHQV_API QvStructuredScan {
 public:
  class Impl;

  // No shot, nothing loaded, read-write.
  QvStructuredScan();
  // The handle of a laser shot with the given access.
  QvStructuredScan(std::shared_ptr<QvLaserShot> shot, const QvFileAccess& access);
  // The handle of a scan's laser shot with the given access; without a scan,
  // or for a scan without a laser shot, a handle without a shot.
  QvStructuredScan(QvScan* scan, const QvFileAccess& access);
  QvStructuredScan(const QvStructuredScan& other);
  QvStructuredScan& operator=(const QvStructuredScan& other);
  virtual ~QvStructuredScan();

  // A read-write handle of the scan file at `path` outside any project; an
  // empty handle when no such file exists. The file is not read until load.
  static Foundation::QvSharedPtr<QvStructuredScan> fromFile(const Foundation::QvString& path);

  // The shot's identifier, nil without a shot.
  Foundation::QvUUID getId() const;
  // The scan's spherical model (empty before the first load).
  Foundation::QvSharedPtr<Foundation::QvSphericalModel> getSphericalModel() const;

  // Reads the raster cache beside the scan file; true once the image is in
  // memory. A failed read keeps its code for isLoaded(code).
  bool load();
  // Drops the image and every edit not saved.
  void unload();
  bool isLoaded() const;
  // 100 when loaded, the read's code (1003 no usable cache, 105 out of memory)
  // when it failed, 101 when nothing was read.
  bool isLoaded(Foundation::QvCode& code) const;
  // Segment ids and normals from the shot's side files.
  bool process();
  uint64_t getSegmentCount() const;

  // Per-pixel access: false (nothing changed) when not loaded or outside the
  // image unless noted. The point form maps the point to its pixel first.
  bool getPosition(const QvPixelIndex& pixel, Foundation::QvVector3T<double>& position) const;

  bool getRange(const QvPixelIndex& pixel, float& range) const;
  bool getRange(const Foundation::QvVector3T<double>& point, float& range) const;
  // Refuses negative and non-finite ranges and ranges above 429,496.7295 m.
  bool setRange(const QvPixelIndex& pixel, float range);
  bool setRange(const Foundation::QvVector3T<double>& point, float range);

  // Range below 1e-6. By pixel: true when not loaded or outside; by point:
  // false then.
  bool isBadPoint(const QvPixelIndex& pixel) const;
  bool isBadPoint(const Foundation::QvVector3T<double>& point) const;
  bool setBadPoint(const QvPixelIndex& pixel);
  bool setBadPoint(const Foundation::QvVector3T<double>& point);

  bool getColor(const QvPixelIndex& pixel, unsigned char (&rgb)[3]) const;
  bool getColor(const Foundation::QvVector3T<double>& point, unsigned char (&rgb)[3]) const;
  bool setColor(const QvPixelIndex& pixel, const unsigned char (&rgb)[3]);
  bool setColor(const Foundation::QvVector3T<double>& point, const unsigned char (&rgb)[3]);

  bool getNormalizedIntensity(const QvPixelIndex& pixel, unsigned char& value) const;
  bool getNormalizedIntensity(const Foundation::QvVector3T<double>& point, unsigned char& value) const;
  bool setNormalizedIntensity(const QvPixelIndex& pixel, const unsigned char& value);
  bool setNormalizedIntensity(const Foundation::QvVector3T<double>& point, const unsigned char& value);

  // Empty cell: (0, 0, 0) and false.
  bool getNormal(const QvPixelIndex& pixel, Foundation::QvVector3T<float>& normal) const;
  bool getNormal(const Foundation::QvVector3T<double>& point, Foundation::QvVector3T<float>& normal) const;
  bool setNormal(const QvPixelIndex& pixel, const Foundation::QvVector3T<float>& normal);
  bool setNormal(const Foundation::QvVector3T<double>& point, const Foundation::QvVector3T<float>& normal);

  // Empty cell: 65535 and false.
  bool getSegmentId(const QvPixelIndex& pixel, unsigned short& id) const;
  bool getSegmentId(const Foundation::QvVector3T<double>& point, unsigned short& id) const;
  bool setSegmentId(const QvPixelIndex& pixel, const unsigned short& id);
  bool setSegmentId(const Foundation::QvVector3T<double>& point, const unsigned short& id);

  // Writes the edits back: 100 saved (also with nothing to save), 101 failure
  // (memory running out too), 1008 the handle is read-only.
  Foundation::QvCode save();
  // Writes the colour of every pixel as a JPEG of columns x rows, row 0 on
  // top: 100, or 101 when the image cannot be loaded or the JPEG not written.
  Foundation::QvCode exportSphericalColorImage(const Foundation::QvString& path);

  Impl* getImpl() const noexcept { return impl_.get(); }

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace Korveth::Nexmora::Data
