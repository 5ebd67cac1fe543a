#pragma once
// The selection state of a project: user regions (layers, each an operation
// tree of selections), the delete region, the clips and the point classes.
// After every change it installs in the engine state's project a fresh,
// immutable point classifier (and unloads the loaded points, which are
// flagged anew as they load): a point is deleted when it lies in the delete tree and clipped
// when the clip list clips it; its region is the first user layer, in region
// order, whose tree holds it (else the unassigned region). Volumes are kept in
// the document (world) frame and the classifier tests world points.
#include <atomic>
#include <memory>
#include <vector>

#include "document/CqvpElements.h"
#include "platform/engine/IQvPointClassifier.h"
#include "platform/engine/PointClipManager.h"
#include "platform/engine/PointRegionManager.h"
#include "platform/engine/SelectionContainment.h"
#include "platform/engine/SelectionRecords.h"

namespace Korveth::Nexmora::Engine {

class QvEngineState;
class PointCloudProject;

// An operation tree ready for point tests. `classify` takes a point in the
// global frame (the frame of a scan's getTransform), maps it by the inverse of
// the tree's frame and answers 0 inside, 1 outside; the container, when
// given, names the point's scan.
class ImpOperationTree {
 public:
  ImpOperationTree() = default;
  explicit ImpOperationTree(const OperationTreeIntermNode& tree, const QvTransform& frame = QvTransform());
  virtual ~ImpOperationTree() = default;
  virtual bool isEmpty() const noexcept { return compiled_.empty(); }
  virtual bool contains(const QvVector3T<double>& worldPoint, const std::wstring* scanId) const noexcept {
    return compiled_.contains(worldPoint, scanId);
  }
  virtual int classify(const QvVector3T<double>& globalPoint, const VoxelContainer* container,
                       int reserved) const noexcept;
  void setFrame(const QvTransform& frame) noexcept {
    frame_ = frame;
    inverse_ = frame.getInverse();
  }

 private:
  CompiledOperationTree compiled_;
  QvTransform frame_;
  QvTransform inverse_;
};

class PointDeletionManager {
 public:
  bool isEmpty() const noexcept { return !tree_ || tree_->holdsNoSelection(); }
  void clear();
  void setTree(const OperationTreeIntermNode& tree);
  const OperationTreeIntermNode* getTree() const noexcept { return tree_.get(); }
  // Never null.
  const ImpOperationTree* getImpOperationTree() const noexcept { return compiled_.get(); }
  std::shared_ptr<const ImpOperationTree> shareImpOperationTree() const noexcept { return compiled_; }
  void setFrame(const QvTransform& frame);

 private:
  std::unique_ptr<OperationTreeIntermNode> tree_;
  std::shared_ptr<ImpOperationTree> compiled_ = std::make_shared<ImpOperationTree>();
  QvTransform frame_;
};

struct SelectionEffectOptions {
  bool flags[4] = {true, true, true, true};
};

class tyPointSelect {
 public:
  // How many selections the engine has made so far.
  static int32_t GetNumCreatedSelection() noexcept { return created_.load(std::memory_order_relaxed); }
  static int32_t noteSelectionCreated() noexcept { return created_.fetch_add(1, std::memory_order_relaxed) + 1; }
  // Counts every selection of the tree (multi-selection members too) as made.
  static void noteSelectionsCreated(const OperationTreeIntermNode& tree);

 private:
  static inline std::atomic<int32_t> created_{0};
};

class SelectionClassifier;

class tyPointSelectionManager {
 public:
  explicit tyPointSelectionManager(QvEngineState* state = nullptr);
  ~tyPointSelectionManager();
  tyPointSelectionManager(const tyPointSelectionManager&) = delete;
  tyPointSelectionManager& operator=(const tyPointSelectionManager&) = delete;

  // Never null.
  PointClipManager* getPointClipManager() noexcept { return &clips_; }
  PointRegionManager* getPointRegionManager() noexcept { return regions_; }
  PointDeletionManager* getPointDeleteRegionManager() noexcept { return &deletion_; }

  // Drops every layer, the delete tree and the classes (the clips stay).
  void clearAllSelectionsAndLayers(bool resetDefaultLayer = true);
  // Takes the document's segments; with `ignoreClips` the clip nodes are
  // kept aside (written back, never applied).
  bool onLoad(const PointCloudSegmentsNode& segments, bool recompute = true, bool ignoreClips = false);
  void onSave(CqvpPointCloudSegmentList* element) const;

  // Installs a fresh classifier in the project and makes its loaded points
  // flag again.
  void applySelectionEffect(PointCloudProject* project, const void* filter = nullptr, const void* indices = nullptr,
                            const SelectionEffectOptions& options = {});
  void updateSelectionVolumes(const QvTransform& frame);
  // Logs one "selectionStats" event: the number of selections of each kind
  // (in the layers and the delete region, members of multi-selections
  // included), of layers, of clip nodes and of classes.
  void writeSelectionAnalyticsInfo() const;

  const std::vector<LayerNode>& getLayers() const noexcept { return layers_; }
  const LayerNode& getDefaultLayer() const noexcept { return defaultLayer_; }
  const std::vector<ClassificationNode>& getClassifications() const noexcept { return classifications_; }
  void addLayer(LayerNode layer);
  std::shared_ptr<const IQvPointClassifier> getClassifier() const;
  // The flags the installed classifier gives a world point of the scan.
  uint8_t flagsOf(const QvVector3T<double>& worldPoint, const std::wstring& scanId) const;
  // The flags of many world points of one scan (what depends on the scan is
  // resolved once).
  void flagsOfRange(const QvVector3T<double>* worldPoints, size_t count, const std::wstring& scanId,
                    uint8_t* flags) const;
  // Fills the scan's layer cache: every point gets the region of the first
  // user layer (in region order) whose tree holds it, else the unassigned
  // region. Reads every point of the scan once; false when a read failed.
  bool assignRegions(VoxelTreeRunTime* scan) const;
  // The region index of a world point of the scan.
  uint16_t regionIndexOf(const QvVector3T<double>& worldPoint, const std::wstring& scanId) const;

 private:
  void rebuild();
  void fillRegionTable();

  QvEngineState* state_;
  std::unique_ptr<PointRegionManager> ownRegions_;
  PointRegionManager* regions_;
  PointClipManager clips_;
  PointDeletionManager deletion_;
  LayerNode defaultLayer_;
  std::vector<LayerNode> layers_;
  std::vector<ClassificationNode> classifications_;
  QvTransform frame_;
  std::shared_ptr<const SelectionClassifier> classifier_;
};

}  // namespace Korveth::Nexmora::Engine
