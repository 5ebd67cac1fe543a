#pragma once
// PointCloudProject: the scene of scans of one engine state. It owns its
// scans, the temporary spatial filters (kept in the global frame, keyed by
// fresh identifiers), the project's dirty flag, the memory limit and the
// coordinate systems (source: the first non-empty original system of its
// scans; target: what the host set).
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/common/QvBox.h"
#include "platform/common/QvCode.h"
#include "platform/common/QvLifetime.h"
#include "platform/common/QvSharedPtr.h"
#include "platform/common/QvString.h"
#include "platform/common/QvUUID.h"
#include "platform/engine/EngineTypes.h"
#include "platform/engine/IQvPointClassifier.h"
#include "platform/spatialreference/QvSpatialReferenceUtils.h"
#include "QvSpatialFilter.h"

namespace Korveth::Nexmora::Engine {

using Foundation::QvBox;
using Foundation::QvCode;
using Foundation::QvSharedPtr;
using Foundation::QvString;
using Foundation::QvUUID;

class QvEngineState;
class VoxelTreeRunTime;

class PointCloudProject {
 public:
  explicit PointCloudProject(QvEngineState* world);
  virtual ~PointCloudProject();
  PointCloudProject(const PointCloudProject&) = delete;
  PointCloudProject& operator=(const PointCloudProject&) = delete;

  QvEngineState* getWorld() const noexcept { return world_; }

  // Takes ownership of the scan; false only for null.
  virtual bool addScan(VoxelTreeRunTime* scan);
  // Takes the first scan of that identifier out of the project (the caller
  // then owns it); false when there is none.
  virtual bool removeScan(const std::wstring& id);
  virtual int getScanCount() const;
  virtual VoxelTreeRunTime* getScanAt(int index) const;
  // Recomputes the bounding boxes.
  virtual void update();
  // While one lives, addScan leaves the bounds alone; its end updates them
  // once (a load adding n scans would otherwise redo the bounds n times).
  class DeferredBounds {
   public:
    explicit DeferredBounds(PointCloudProject& project) noexcept : project_(project), outer_(project.boundsDeferred_) {
      project.boundsDeferred_ = true;
    }
    ~DeferredBounds() {
      project_.boundsDeferred_ = outer_;
      if (!outer_) project_.update();
    }
    DeferredBounds(const DeferredBounds&) = delete;
    DeferredBounds& operator=(const DeferredBounds&) = delete;

   private:
    PointCloudProject& project_;
    bool outer_;
  };

  const std::vector<VoxelTreeRunTime*>& getAllScans() const noexcept { return scans_; }
  VoxelTreeRunTime* getScanById(const std::wstring& id) const;
  // Deletes every scan and filter; the coordinate systems are forgotten.
  void unloadProject();

  // Global frame.
  QvBox getBoundingBox() const noexcept { return bounds_; }
  // World frame: every scan, and the visible ones.
  QvBox getFullBoundingBox() const noexcept { return fullBounds_; }
  QvBox getVisibleVoxelExtents() const;

  // Frame changes refresh every scan's node transform.
  void setGeoReference(const QvVector3T<double>& g);
  void setToGlobalFromWorldTransform(const QvTransform& w);

  void setIsProjectDirty(bool dirty) noexcept { dirty_ = dirty; }
  bool getIsProjectDirty() const noexcept { return dirty_; }

  void setMemoryLimitBytes(uint64_t bytes) noexcept { memoryLimit_ = bytes; }
  uint64_t getMemoryLimitBytes() const noexcept { return memoryLimit_; }
  void setLightWeight(bool on) noexcept { lightWeight_ = on; }
  bool isLightWeight() const noexcept { return lightWeight_; }
  void setIgnoreClip(bool on) noexcept { ignoreClip_ = on; }
  bool isIgnoreClip() const noexcept { return ignoreClip_; }

  void setPointClassifier(std::shared_ptr<const IQvPointClassifier> classifier) { classifier_ = std::move(classifier); }
  const IQvPointClassifier* getPointClassifier() const noexcept { return classifier_.get(); }

  // Coordinate systems.
  QvString getProjectOriginalCoordinateSystem() const;
  QvString getProjectCurrentCoordinateSystem() const;
  const QvString& getTargetCoordinateSystem() const noexcept { return targetCS_; }
  // 100 for a valid or empty text (the empty text clears the target), else
  // 101 and nothing changes. With `apply` the scans move at once, otherwise at
  // the next updateAfterChangedCS.
  QvCode setTargetCoordinateSystem(const QvString& text, bool apply);
  // Moves every scan's origin from the source to the target system (or back
  // to its own placement when there is no transformation).
  void updateAfterChangedCS();
  // The transformation from the source to the target system, or null.
  std::shared_ptr<const Foundation::QvSpatialReference> getCartwellTransformation() const;

  // Temporary spatial filters, global frame.
  QvUUID addSpatialFilter(const QvSharedPtr<Data::QvSpatialFilter>& filter);
  QvCode removeSpatialFilter(const QvUUID& id);
  void clearSpatialFilters() { filters_.clear(); }
  const std::map<QvUUID, QvSharedPtr<Data::QvSpatialFilter>>& getSpatialFilters() const noexcept { return filters_; }
  size_t getAmountOfSpatialFilters() const noexcept { return filters_.size(); }

  // Rewrites every scan (or only `scan`) that has deleted points without
  // them and reloads it; false when a rewrite failed (that file untouched).
  bool shrinkDeletedPoints(bool keepBackup = false, VoxelTreeRunTime* scan = nullptr);

  // The active limit box moves with the frames; without a viewer nothing to do.
  void updateActiveLimitBox() {}

  // Tells those who keep a pointer to the project (the point iterators) that
  // it is gone.
  const Foundation::QvLifetime& getLifetime() const noexcept { return lifetime_; }

 private:
  QvEngineState* world_;
  std::vector<VoxelTreeRunTime*> scans_;
  std::map<QvUUID, QvSharedPtr<Data::QvSpatialFilter>> filters_;
  std::shared_ptr<const IQvPointClassifier> classifier_;
  QvBox bounds_;
  QvBox fullBounds_;
  bool boundsDeferred_ = false;
  QvString targetCS_;
  mutable Foundation::QvCartwellTransformationCache transformations_;
  bool dirty_ = false;
  bool lightWeight_ = false;
  bool ignoreClip_ = false;
  uint64_t memoryLimit_ = 4ull << 30;
  Foundation::QvLifetime lifetime_;
};

}  // namespace Korveth::Nexmora::Engine
