#pragma once
// QvScan: the host's handle on one scan. A project makes one for each of its
// scans; QvScan::loadFile opens a single ".qvs" file on its own. The scan's
// points and facts stay in the engine's scan node; the handle answers from
// it, reads and sets the scan's transforms, makes point iterators, estimates
// how many points an iterator would deliver and gives the structured-scan
// handle of a scan taken from one station.
//
// Copies of a handle share one implementation record, released with the last
// copy. A handle of a project scan does not keep its project or scan alive,
// and stays safe to call once they are gone: after its project's last handle
// is released, or its scan is removed from the project, it answers as a
// handle without a scan (empty texts, zeros, false, empty handles, iterators
// at their end). Iterators hold their project and scan the same way (see
// IQvPointIterator). A handle is used from one thread at a time.
#include <cstdint>
#include <memory>

#include "IQvPointBatchIterator.h"
#include "IQvPointIterator.h"
#include "KvthQvExport.h"
#include "platform/common/QvBox.h"
#include "platform/common/QvCode.h"
#include "platform/common/QvSharedPtr.h"
#include "platform/common/QvString.h"
#include "platform/common/QvTransform.h"
#include "platform/common/QvVector3T.h"
#include "QvFileAccess.h"
#include "QvTypes.h"

namespace Korveth::Nexmora::Data {

class QvProject;
class QvPointIteratorSettings;

class QvStructuredScan;

class KVTHQV_API QvScan {
 public:
  class Impl;

  // The handle of the scan at `index` of the project's engine scene; without
  // a project, without a scan at that index, or without memory for its record,
  // a handle without a scan. The project is not kept: the handle follows it as
  // the project's own scan handles do, also when `project` is a copy that goes
  // first.
  QvScan(QvProject* project, int index, const QvFileAccess& access);
  // Shares the other handle's record.
  QvScan(const QvScan& other);
  QvScan& operator=(const QvScan& other);
  virtual ~QvScan();

  // Opens one scan file alone: 1001 when it does not exist, -1 (QV_ERROR) for
  // another extension than ".qvs" (any case; the file is not read then), 105
  // when memory runs out, otherwise
  // the engine's load code, with a handle only when that is 100.
  static Foundation::QvSharedPtr<QvScan> loadFile(const Foundation::QvString& path, const QvFileAccess& access,
                                                  Foundation::QvCode& code);

  // ---- facts of the scan ----
  Foundation::QvString getName();
  Foundation::QvString getFilePath();
  Foundation::QvString getGroupName();
  // The scan's identifier text.
  Foundation::QvString getScanId();
  // Always 0.
  int getGroupId() const;
  uint64_t getNumberOfPoints() const;
  Foundation::QvVector3T<double> getScale();
  Foundation::QvVector3T<double> getOrigin();
  // The scan's box in world coordinates.
  Foundation::QvBox getBoundingBox();
  float getIntensityMaxValue() const;
  float getIntensityMinValue() const;
  Foundation::QvString getScanProvider();
  // 1 lidar, 0 terrestrial.
  QvScanType getType();
  bool hasNormals() const;
  bool hasColors() const;
  bool hasIntensities() const;
  bool hasSegmentInfo() const;
  bool hasTimeStamp() const;
  // The range image of a structured scan (0 when the scan has none).
  uint64_t getStructuredScanWidth() const;
  uint64_t getStructuredScanHeight() const;
  double getStructuredScanAzimuthStart() const;
  double getStructuredScanAzimuthEnd() const;
  double getStructuredScanElevationStart() const;
  double getStructuredScanElevationEnd() const;
  Foundation::QvString getOriginalCoordinateSystem() const;

  // ---- structured scans ----
  // Whether the scan is a structured scan with its raster cache (".qvc")
  // beside its file.
  bool isStructured() const;
  // The structured-scan handle, made once and the same object on every later
  // call; empty when the scan is not structured.
  Foundation::QvSharedPtr<QvStructuredScan> getStructuredScan();

  // ---- transforms ----
  // The scan's transform within its registration group: false (out
  // untouched) for a scan outside a project with state and repository.
  bool getScanToGroupTransform(Foundation::QvTransform& out) const;
  // Scan frame to the geo-global frame of the project (the node's own
  // transform outside a project); false (out untouched) without a scan.
  bool getFullTransform(Foundation::QvTransform& out) const;
  // Places the scan by its scan-to-geo-global transform (scale is dropped),
  // moves the measurements attached to it and re-files its shot under a new
  // "Default Group" with the new registration. False for a read-only handle
  // or one without a scan, and when the repository cannot re-file the shot.
  bool setFullTransform(const Foundation::QvTransform& transform);

  // ---- points ----
  // Iterators over the scan's points; a density above 0 (in millimetres)
  // samples one point per cell of that edge. A read-only handle always makes
  // read-only iterators.
  Foundation::QvSharedPtr<IQvPointIterator> createPointIterator(const QvPointIteratorSettings& settings);
  Foundation::QvSharedPtr<IQvPointBatchIterator> createPointBatchIterator(const QvPointIteratorSettings& settings);
  // How many points an iterator with these settings would deliver; plain
  // settings give the point count without reading any points.
  uint64_t getNumberOfPointsEstimate(const QvPointIteratorSettings& settings) const;

  Impl* getImpl() const noexcept { return impl_.get(); }

 private:
  explicit QvScan(Impl* impl);

  std::shared_ptr<Impl> impl_;
};

}  // namespace Korveth::Nexmora::Data
