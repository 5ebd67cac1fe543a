#pragma once
// The record behind a QvScan handle: the engine's scan node, the project it
// belongs to, and what the handle made on first use (the scan's laser shot,
// its structured-scan handle, the scan-file mapping of the estimate).
//
// A project scan's node belongs to the engine project; a scan opened alone
// owns its node. A project keeps track of every record made for it (its own
// and those the host makes with the public constructor): it detaches those of
// a scan it removes and all of them when it goes away, and they then answer
// as records without a scan node.
#include <cstdint>
#include <memory>

#include "geometry/GeometryHooks.h"
#include "platform/common/QvMemoryMapFile.h"
#include "platform/common/QvSharedPtr.h"
#include "QvFileAccess.h"
#include "QvScan.h"

namespace Korveth::Nexmora::Engine {
class PointCloudProject;
class PointRegionManager;
class VoxelTreeRunTime;
}  // namespace Korveth::Nexmora::Engine

namespace Korveth::Nexmora::Data {

class QvDataRepository;
class QvLaserShot;
class QvProjectData;

// Internal to the library although its handle is exported.
class __attribute__((visibility("hidden"))) QvScan::Impl : public QvHookAllocated {
 public:
  Impl(QvProject* owner, Engine::VoxelTreeRunTime* node, Engine::PointCloudProject* engineProject,
       QvFileAccess access) noexcept;
  // Deletes the node when no project owns it.
  virtual ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // The project is going away: owner, node, engine project and everything
  // taken from them are forgotten (the node is not deleted: the project owns
  // it). Called by the project for every scan record it made.
  void detach() noexcept;

  // The project state and repository of the owner project; null without an
  // owner or when the owner has none.
  QvProjectData* getProjectState() const noexcept;
  QvDataRepository* getRepository() const noexcept;

  // The scan's laser shot with its file path set to the raster cache beside
  // the scan, or null when the scan has no shot or no cache file.
  std::shared_ptr<QvLaserShot> getLaserShot();

  // How many points an iterator with these settings would deliver (the
  // project's estimate is the sum over its scans). `density` in millimetres,
  // as the iterator settings give it.
  uint64_t estimatePointCount(double density, bool visibleOnly);
  uint64_t estimatePointCount(const QvPointIteratorSettings& settings);

  // The node's identifier text (empty without a node).
  Foundation::QvString scanIdText() const;

  // Fields, in order.
  Foundation::QvSharedPtr<QvStructuredScan> structuredScan;
  std::shared_ptr<QvLaserShot> laserShot;
  QvProject* owner = nullptr;
  Engine::VoxelTreeRunTime* node = nullptr;
  Engine::PointCloudProject* engineProject = nullptr;
  std::unique_ptr<Foundation::QvMemoryMapFile> mapping;
  Engine::PointRegionManager* regionManager = nullptr;
  QvFileAccess fileAccess = QV_FILE_ACCESS_READ_ONLY;
};

}  // namespace Korveth::Nexmora::Data
