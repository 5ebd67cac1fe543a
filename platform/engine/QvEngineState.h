#pragma once
// QvEngineState: the engine-side state of one project. It owns the scene of
// scans (PointCloudProject), the project path, the world coordinate
// information, the viewport colours, the limit-box filter, the region table and
// a map of keyed shared objects. It starts with an invisible active limit box
// over (-5, -5, 0) to (5, 5, 5) and a software preview renderer; the viewport
// (with its camera) is owned once set; the state owns its selection manager
// (never null), made with the state, which installs its point classifier in
// the state's project; the colour ramp is a plain pointer that stays null
// until something sets it.
#include <map>
#include <memory>
#include <string>

#include "platform/common/QvBox.h"
#include "platform/common/QvString.h"
#include "platform/engine/EngineTypes.h"
#include "platform/engine/PointRegionManager.h"
#include "platform/engine/QvLimitBoxFilter.h"

namespace Korveth::Nexmora::Foundation {
class QvSpatialReference;
}

namespace Korveth::Nexmora::Engine {

using Foundation::QvBox;
using Foundation::QvString;

class PointCloudProject;
class tyPointSelectionManager;
class tyViewport;
class tyCamera;
class tyLimitBox;
class tyColorRamp;
class KHardwareRenderer;

class QvEngineState {
 public:
  QvEngineState();
  virtual ~QvEngineState();
  QvEngineState(const QvEngineState&) = delete;
  QvEngineState& operator=(const QvEngineState&) = delete;

  PointCloudProject* getPointCloudProject() const noexcept { return project_.get(); }

  tyPointSelectionManager* getPointSelectionManager() const noexcept { return selectionManager_; }
  tyViewport* getActiveViewport() const noexcept { return activeViewport_; }
  tyCamera* getActiveCamera() const noexcept { return activeCamera_; }
  tyLimitBox* getActiveLimitBox() const noexcept { return activeLimitBox_; }
  tyColorRamp* getActiveColorRamp() const noexcept { return activeColorRamp_; }
  KHardwareRenderer* getHardwareRenderer() const noexcept { return hardwareRenderer_; }

  // The state owns the viewport it is given; the active camera is its camera.
  // A null viewport leaves neither.
  void setActiveViewport(std::unique_ptr<tyViewport> viewport);
  // The colour ramp is not owned.
  void setActiveColorRamp(tyColorRamp* ramp) noexcept { activeColorRamp_ = ramp; }
  void setActiveLimitBox(tyLimitBox* box) noexcept { activeLimitBox_ = box; }
  // Hands the limit box the state made at construction to a new owner (null
  // once taken); it stays the active box until another is set.
  std::unique_ptr<tyLimitBox> takeInitialLimitBox() noexcept;
  // Without the renderer, getHardwareRenderer answers null.
  void setHardwareRendererEnabled(bool enabled);

  // The project file (empty when no project is loaded) and its folder.
  const std::wstring& getProjectFile() const noexcept { return projectPath_; }
  void setProjectFile(const std::wstring& path) { projectPath_ = path; }
  std::wstring getProjectFolder() const;

  QvWorldCoordInfo& getWorldCoordInfo() noexcept { return world_; }
  const QvWorldCoordInfo& getWorldCoordInfo() const noexcept { return world_; }
  QvVector3T<double> getGeoReference() const noexcept { return world_.getGeoReference(); }
  // W, as stored.
  QvTransform getToGlobalFromWorldTransform() const noexcept { return world_.getToGlobalFromWorld(); }
  // The inverse of the usable W (the identity for a W that cannot be inverted).
  QvTransform getToWorldFromGlobalTransform() const noexcept;
  QvVector3T<double> worldToGlobal(const QvVector3T<double>& p) const noexcept;
  QvVector3T<double> globalToWorld(const QvVector3T<double>& p) const noexcept;

  ViewportColorProvider& getViewportColorProvider() noexcept { return colorProvider_; }
  const ViewportColorProvider& getViewportColorProvider() const noexcept { return colorProvider_; }
  void setCustomViewportColor(const ViewportColor& color) noexcept { colorProvider_.setCustomColor(color); }

  QvLimitBoxFilter& getLimitBoxFilter() noexcept { return limitBoxFilter_; }
  // The limit-box record point tests use (its leading flag tells whether it is on).
  const QvLimitBoxFilter* getLimitBoxInGlobalCoordinates() const noexcept { return &limitBoxFilter_; }

  // The region table until a selection manager holds it.
  PointRegionManager& getPointRegionManager() noexcept { return regions_; }
  const PointRegionManager& getPointRegionManager() const noexcept { return regions_; }

  std::map<std::wstring, std::shared_ptr<void>>& getKeyedObjects() noexcept { return keyed_; }

  // Point loading runs on the caller's thread: nothing to cancel.
  void cancelPointLoading(bool) noexcept {}
  // The project's single dirty flag.
  void setWorldDirty(bool dirty) noexcept;
  bool isWorldDirty() const noexcept;
  // Scan files are opened per operation: the stream calls have no effect.
  void openFileStream(const std::wstring&, const std::wstring&) noexcept {}
  void closeFileStream(const std::wstring&) noexcept {}

  QvString getProjectCurrentCoordinateSystem() const;
  QvString getProjectOriginalCoordinateSystem() const;
  // Source -> target system of the project, or null when they are equal,
  // empty or invalid.
  std::shared_ptr<const Foundation::QvSpatialReference> getCartwellTransformation() const;

  // The full bounding box of the scene, world coordinates.
  QvBox getBoundingBox() const;

 protected:
  tyPointSelectionManager* selectionManager_ = nullptr;
  tyViewport* activeViewport_ = nullptr;
  tyCamera* activeCamera_ = nullptr;
  tyLimitBox* activeLimitBox_ = nullptr;
  tyColorRamp* activeColorRamp_ = nullptr;
  KHardwareRenderer* hardwareRenderer_ = nullptr;

 private:
  std::unique_ptr<tyLimitBox> initialLimitBox_;
  std::unique_ptr<tyViewport> viewport_;
  std::unique_ptr<KHardwareRenderer> renderer_;
  std::wstring projectPath_;
  QvWorldCoordInfo world_;
  ViewportColorProvider colorProvider_;
  QvLimitBoxFilter limitBoxFilter_;
  PointRegionManager regions_;
  std::map<std::wstring, std::shared_ptr<void>> keyed_;
  std::unique_ptr<PointCloudProject> project_;
  // Made after the project and the region table it installs into and fills,
  // destroyed before them.
  std::unique_ptr<tyPointSelectionManager> ownSelectionManager_;
};

// Conversions between the frames of a state: world, global (T = W * Tr(-g))
// and geo-global (global + g). Each takes the state and a transform (or a
// point) and returns the converted one; a null state converts nothing.
struct QvCoordConverter {
  static QvTransform worldToGlobal(const QvEngineState* state, const QvTransform& x);
  static QvTransform globalToWorld(const QvEngineState* state, const QvTransform& x);
  static QvTransform geoGlobalToGlobal(const QvEngineState* state, const QvTransform& x);
  static QvTransform globalToGeoGlobal(const QvEngineState* state, const QvTransform& x);
  static QvTransform geoGlobalToWorld(const QvEngineState* state, const QvTransform& x);
  static QvTransform worldToGeoGlobal(const QvEngineState* state, const QvTransform& x);
  static QvBox worldToGlobal(const QvEngineState* state, const QvBox& box);
  static QvBox globalToWorld(const QvEngineState* state, const QvBox& box);
  // The axis-aligned box of the eight corners of `box` mapped by `t`.
  static QvBox transformBox(const QvTransform& t, const QvBox& box);
};

}  // namespace Korveth::Nexmora::Engine
