/*
 * Turns the layers, the delete tree and the clips into one classifier that flags points as deleted
 * or clipped and finds their region. A change goes into the stored records first, then into the
 * region table when layers are involved, and last through rebuild, which makes a new
 * SelectionClassifier and hands it to the project. Clip edits reach rebuild through a change hook.
 * Point queries read the current classifier, so they see a change only after rebuild. Saving works
 * from the stored records, not from the compiled trees.
 */
#include "platform/engine/tyPointSelectionManager.h"

#include <map>

#include "platform/analytics/QvAnalyticsBase.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/QvEngineState.h"
#include "platform/engine/SelectionWriters.h"
#include "platform/engine/VoxelContainer.h"
#include "platform/engine/VoxelTreeRunTime.h"

namespace Korveth::Nexmora::Engine {

// --- operation trees and the delete region ---------------------------------------

ImpOperationTree::ImpOperationTree(const OperationTreeIntermNode& tree, const QvTransform& frame)
    : compiled_(tree), frame_(frame), inverse_(frame.getInverse()) {}

int ImpOperationTree::classify(const QvVector3T<double>& globalPoint, const VoxelContainer* container,
                               int) const noexcept {
  // The container names the scan, for selections restricted to some scans.
  const std::wstring* scanId =
      container != nullptr && container->getScan() != nullptr ? &container->getScan()->getId() : nullptr;
  // The point is brought into the tree's frame, not the tree to the point: with a frame that
  // shifts by (10, 0, 0), the global point (12, 0, 0) is tested as (2, 0, 0).
  return compiled_.contains(inverse_ * globalPoint, scanId) ? 0 : 1;
}

// Replaces the compiled tree instead of emptying it, because a classifier may still share the old
// one and must keep giving the same answers. The frame stays and serves the next setTree.
void PointDeletionManager::clear() {
  tree_.reset();
  compiled_ = std::make_shared<ImpOperationTree>();
}

// Works on a copy of the caller's tree. The copy is kept beside the compiled form because setFrame
// compiles from it again and onSave writes it.
void PointDeletionManager::setTree(const OperationTreeIntermNode& tree) {
  tree_ = std::make_unique<OperationTreeIntermNode>(tree);
  compiled_ = std::make_shared<ImpOperationTree>(*tree_, frame_);
}

void PointDeletionManager::setFrame(const QvTransform& frame) {
  frame_ = frame;
  if (tree_) compiled_ = std::make_shared<ImpOperationTree>(*tree_, frame_);
}

// --- the classifier ------------------------------------------------------------------

class SelectionClassifier : public IQvPointClassifier {
 public:
  // Takes a snapshot: later edits of the clips or layers do not reach this object. Whether clips
  // are tested is settled here, so an empty clip list costs nothing per point. Hidden and removed
  // layers are compiled too, since regionIndexOf counts layers by their position.
  SelectionClassifier(std::shared_ptr<const ImpOperationTree> deletion, const PointClipManager& clips, bool applyClips,
                      const std::vector<LayerNode>& layers)
      : deletion_(std::move(deletion)), clips_(clips), applyClips_(applyClips && !clips.empty()) {
    for (const LayerNode& layer : layers) layers_.emplace_back(layer.tree);
  }

  uint8_t classify(const VoxelTreeRunTime& scan, const VoxelContainer&, uint32_t,
                   const QvVector3T<double>& scanPoint) const override {
    const QvVector3T<double> world = scan.getScanToWorldTransform() * scanPoint;
    return flagsOf(world, scan.getId());
  }

  // The scan's clip nodes are resolved once for the whole range.
  void classifyRange(const VoxelTreeRunTime& scan, const VoxelContainer&, uint32_t begin, uint32_t end,
                     const QvVector3T<double>* scanPoints, uint8_t* flags) const override {
    const QvTransform toWorld = scan.getScanToWorldTransform();
    const std::wstring& id = scan.getId();
    const std::vector<uint8_t> acting = applyClips_ ? clips_.nodesActingOn(id) : std::vector<uint8_t>();
    // Both arrays are indexed by k itself, not by k - begin: a range from 100 to 200 reads
    // scanPoints[100] first and writes flags[100].
    for (uint32_t k = begin; k < end; ++k) flags[k] = flagsOf(toWorld * scanPoints[k], id, acting);
  }

  void flagsOfRange(const QvVector3T<double>* world, size_t count, const std::wstring& scanId, uint8_t* flags) const {
    const std::vector<uint8_t> acting = applyClips_ ? clips_.nodesActingOn(scanId) : std::vector<uint8_t>();
    for (size_t k = 0; k < count; ++k) flags[k] = flagsOf(world[k], scanId, acting);
  }

  // `acting` must come from nodesActingOn of the same clip list for the same scan. It may be empty
  // when clips are off, because applyClips_ is tested before it is read. The two flags are
  // independent, so a point can carry both.
  uint8_t flagsOf(const QvVector3T<double>& world, const std::wstring& scanId,
                  const std::vector<uint8_t>& acting) const noexcept {
    uint8_t flags = 0;
    if (!deletion_->isEmpty() && deletion_->contains(world, &scanId)) flags |= kPointDeleted;
    if (applyClips_ && clips_.clips(world, acting)) flags |= kPointClipped;
    return flags;
  }

  uint8_t flagsOf(const QvVector3T<double>& world, const std::wstring& scanId) const noexcept {
    uint8_t flags = 0;
    if (!deletion_->isEmpty() && deletion_->contains(world, &scanId)) flags |= kPointDeleted;
    if (applyClips_ && clips_.clips(world, scanId)) flags |= kPointClipped;
    return flags;
  }

  // The first match wins, so the order of layers decides where they overlap: a point held by the
  // layers at positions 0 and 2 gets region 1. Region 0 means that no layer holds it. The 16-bit
  // result has room for 65535 layers.
  uint16_t regionIndexOf(const QvVector3T<double>& world, const std::wstring& scanId) const noexcept {
    for (size_t i = 0; i < layers_.size(); ++i)
      if (layers_[i].contains(world, &scanId)) return static_cast<uint16_t>(i + 1);
    return 0;
  }

 private:
  // Shared without a copy. This holds as long as PointDeletionManager swaps in a new tree on each
  // change and never edits one that it has handed out.
  std::shared_ptr<const ImpOperationTree> deletion_;
  PointClipManager clips_;
  bool applyClips_;
  std::vector<CompiledOperationTree> layers_;
};

// --- the manager -------------------------------------------------------------------------

tyPointSelectionManager::tyPointSelectionManager(QvEngineState* state) : state_(state) {
  // With a state, the region table belongs to the state and is only borrowed here; without one,
  // the manager owns a table, so regions_ is never null.
  if (state_ != nullptr) {
    regions_ = &state_->getPointRegionManager();
  } else {
    ownRegions_ = std::make_unique<PointRegionManager>();
    regions_ = ownRegions_.get();
  }
  defaultLayer_.id = QvUUID().getWString();
  defaultLayer_.index = 0;
  // The hook captures `this`, so the manager must stay at one address and the destructor has to
  // remove the hook.
  clips_.setChangeHook([this] { rebuild(); });
  // Gives classifier_ its first value; the query methods dereference it without a null test.
  rebuild();
}

tyPointSelectionManager::~tyPointSelectionManager() { clips_.setChangeHook(nullptr); }

// Without resetDefaultLayer the default layer keeps its id and its tree; with it, the layer starts
// anew under a fresh id.
void tyPointSelectionManager::clearAllSelectionsAndLayers(bool resetDefaultLayer) {
  layers_.clear();
  classifications_.clear();
  deletion_.clear();
  if (resetDefaultLayer) {
    defaultLayer_ = LayerNode();
    defaultLayer_.id = QvUUID().getWString();
  }
  fillRegionTable();
  rebuild();
}

void tyPointSelectionManager::addLayer(LayerNode layer) {
  // Counted before the move, which may leave layer.tree empty. The new layer goes last, so earlier
  // layers keep the points they share with it.
  tyPointSelect::noteSelectionsCreated(layer.tree);
  layers_.push_back(std::move(layer));
  fillRegionTable();
  rebuild();
}

// Layers, classes and the delete tree are replaced even when the document has none. The default
// layer and the clips are different: if the document lacks them, the present ones stay.
bool tyPointSelectionManager::onLoad(const PointCloudSegmentsNode& segments, bool, bool ignoreClips) {
  if (segments.defaultLayer) defaultLayer_ = *segments.defaultLayer;
  layers_ = segments.layers;
  classifications_ = segments.classifications;
  if (segments.deleteTree) deletion_.setTree(*segments.deleteTree);
  else deletion_.clear();
  // Every selection taken from the document is one the engine made.
  tyPointSelect::noteSelectionsCreated(defaultLayer_.tree);
  for (const LayerNode& layer : layers_) tyPointSelect::noteSelectionsCreated(layer.tree);
  if (segments.deleteTree) tyPointSelect::noteSelectionsCreated(*segments.deleteTree);
  // Must precede both branches below, as each of them ends in a rebuild and the table should
  // already match the new layers then.
  fillRegionTable();
  if (segments.clipManager) clips_.onLoad(*segments.clipManager, ignoreClips);  // rebuilds through the hook
  else rebuild();
  return true;
}

// Adds an entry for every layer, removed ones included, in the order in which regionIndexOf
// numbers them. Leaving one out would shift the entries after it against the indexes that the
// classifier returns.
void tyPointSelectionManager::fillRegionTable() {
  regions_->clear();
  for (const LayerNode& layer : layers_) {
    QvUUID id;
    // A layer id that is not a UUID text still gets a region id, made from its string.
    if (!QvUUID::parse(std::wstring_view(layer.id), id)) id = QvUUID::fromLegacyString(layer.id);
    const uint16_t index = regions_->addRegion(id, layer.visible);
    regions_->setRegionRemoved(index, layer.removed);
  }
}

void tyPointSelectionManager::rebuild() {
  // Clips are left out only when a project exists and asks for it; without a state or a project
  // they apply.
  const bool applyClips =
      state_ == nullptr || state_->getPointCloudProject() == nullptr || !state_->getPointCloudProject()->isIgnoreClip();
  // A new object each time: whoever still holds the previous classifier can finish with consistent
  // answers, and its shared pointer keeps it alive.
  classifier_ = std::make_shared<SelectionClassifier>(deletion_.shareImpOperationTree(), clips_, applyClips, layers_);
  // The project's points follow at once: loaded points are flagged anew.
  if (state_ != nullptr)
    if (PointCloudProject* project = state_->getPointCloudProject()) {
      project->setPointClassifier(classifier_);
      clips_.applyClipNodeListEffect(project);
    }
}

std::shared_ptr<const IQvPointClassifier> tyPointSelectionManager::getClassifier() const { return classifier_; }

uint8_t tyPointSelectionManager::flagsOf(const QvVector3T<double>& world, const std::wstring& scanId) const {
  return classifier_->flagsOf(world, scanId);
}

void tyPointSelectionManager::flagsOfRange(const QvVector3T<double>* world, size_t count, const std::wstring& scanId,
                                           uint8_t* flags) const {
  classifier_->flagsOfRange(world, count, scanId, flags);
}

uint16_t tyPointSelectionManager::regionIndexOf(const QvVector3T<double>& world, const std::wstring& scanId) const {
  return classifier_->regionIndexOf(world, scanId);
}

// Uses the classifier as it stands, so the layers must be in place before the call. A container
// that fails to load is skipped and makes the result false, but the remaining ones are still
// assigned.
bool tyPointSelectionManager::assignRegions(VoxelTreeRunTime* scan) const {
  if (scan == nullptr) return false;
  const QvTransform toWorld = scan->getScanToWorldTransform();
  const std::wstring& id = scan->getId();
  bool ok = true;
  for (size_t c = 0; c < scan->getContainerCount(); ++c) {
    VoxelContainer* container = scan->getContainer(c);
    if (container == nullptr) continue;
    // Remembered so that containers loaded only for this pass are unloaded again, which keeps
    // memory use down on large scans.
    const bool wasLoaded = container->getLoadedLevel() >= 0;
    if (!container->loadAll()) {
      ok = false;
      continue;
    }
    // The region cache is numbered across the whole scan: point 5 of a container whose first index
    // is 1000 goes to slot 1005.
    for (uint32_t i = 0; i < container->getLoadedPointCount(); ++i)
      scan->setRegionIndex(container->getFirstPointIndex() + i,
                           classifier_->regionIndexOf(toWorld * container->getPosition(i), id));
    if (!wasLoaded) container->unload();
  }
  return ok;
}

void tyPointSelectionManager::applySelectionEffect(PointCloudProject* project, const void*, const void*,
                                                   const SelectionEffectOptions&) {
  // This serves the state's own project only, so the project passed in gets the new classifier
  // separately below.
  rebuild();
  if (project == nullptr) return;
  project->setPointClassifier(classifier_);
  clips_.applyClipNodeListEffect(project);
}

void tyPointSelectionManager::updateSelectionVolumes(const QvTransform& frame) {
  frame_ = frame;
  deletion_.setFrame(frame);
  rebuild();
}

namespace {

// Calls `visit` on every selection of a tree, multi-selection members too.
template <class Visit>
void forEachSelection(const OperationTreeIntermNode& tree, Visit visit) {
  // Explicit stacks replace recursion, so a deep tree cannot exhaust the call stack. The visiting
  // order is not the tree order, so `visit` must not depend on it.
  std::vector<const OperationTreeIntermNode*> nodes{&tree};
  std::vector<const SelectionNode*> selections;
  while (!nodes.empty()) {
    const OperationTreeIntermNode* n = nodes.back();
    nodes.pop_back();
    if (n->selection) selections.push_back(n->selection.get());
    if (n->left) nodes.push_back(n->left.get());
    if (n->right) nodes.push_back(n->right.get());
  }
  while (!selections.empty()) {
    const SelectionNode* s = selections.back();
    selections.pop_back();
    // A multi-selection is visited itself and then its members: one that holds two spheres and a
    // lasso gives four visits.
    visit(*s);
    if (s->kind() != SelectionKind::Multi) continue;
    const auto& m = static_cast<const MultiSelectionNode&>(*s);
    for (const auto& x : m.rectangles) selections.push_back(&x);
    for (const auto& x : m.lassos) selections.push_back(&x);
    for (const auto& x : m.planes) selections.push_back(&x);
    for (const auto& x : m.multiPlanes) selections.push_back(&x);
    for (const auto& x : m.octrees) selections.push_back(&x);
    for (const auto& x : m.spheres) selections.push_back(&x);
    for (const auto& x : m.multis) selections.push_back(&x);
  }
}

// Counts the selections of a tree by kind name.
void countSelections(const OperationTreeIntermNode& tree, std::map<std::wstring, int>& counts) {
  // Indexed by the numeric value of SelectionKind, so the names must stay in the order of that
  // enumeration.
  static const wchar_t* const kNames[] = {L"rectangle",  L"lasso",  L"cylinder", L"plane",
                                          L"multiPlane", L"sphere", L"multi",    L"octree"};
  forEachSelection(tree, [&counts](const SelectionNode& s) { ++counts[kNames[static_cast<int>(s.kind())]]; });
}

}  // namespace

void tyPointSelect::noteSelectionsCreated(const OperationTreeIntermNode& tree) {
  int32_t made = 0;
  forEachSelection(tree, [&made](const SelectionNode&) { ++made; });
  // The tree's total is added in one step, so a concurrent reader never sees part of it. Relaxed
  // order is enough for a plain counter that guards no other data.
  if (made != 0) created_.fetch_add(made, std::memory_order_relaxed);
}

void tyPointSelectionManager::writeSelectionAnalyticsInfo() const {
  Foundation::QvAnalyticsBase* analytics = Foundation::getAnalyticsInstance();
  if (analytics == nullptr) return;
  // Preset to 0 so that these kinds appear in the event even when the project has none of them.
  std::map<std::wstring, int> counts{{L"rectangle", 0}, {L"lasso", 0}, {L"plane", 0}, {L"multiPlane", 0},
                                     {L"sphere", 0},    {L"multi", 0}, {L"octree", 0}};
  // The default layer's tree is not part of these counts.
  for (const LayerNode& layer : layers_) countSelections(layer.tree, counts);
  if (const OperationTreeIntermNode* tree = deletion_.getTree()) countSelections(*tree, counts);
  Foundation::QvAnalyticsProperties properties;
  for (const auto& [name, count] : counts) properties[name] = std::to_wstring(count);
  properties[L"layers"] = std::to_wstring(layers_.size());
  properties[L"clips"] = std::to_wstring(clips_.getClipNodeCount());
  properties[L"classes"] = std::to_wstring(classifications_.size());
  analytics->logEvent(L"selectionStats", L"selection", L"", properties, {});
}

namespace {

void writeLayer(const LayerNode& layer, CqvpLayer& e) {
  e.Id = layer.id;
  e.Name = layer.name;
  e.Index = layer.index;
  e.Visible = layer.visible ? 1 : 0;
  e.Locked = layer.locked ? 1 : 0;
  e.Removed = layer.removed ? 1 : 0;
  if (CqvpColor* c = e.addColor()) {
    c->R = layer.color.x;
    c->G = layer.color.y;
    c->B = layer.color.z;
  }
  if (CqvpSelectionBounds* b = e.addSelectionBounds()) {
    if (CqvpMin* m = b->addMin())
      m->X = layer.selectionBounds.min.x, m->Y = layer.selectionBounds.min.y, m->Z = layer.selectionBounds.min.z;
    if (CqvpMax* m = b->addMax())
      m->X = layer.selectionBounds.max.x, m->Y = layer.selectionBounds.max.y, m->Z = layer.selectionBounds.max.z;
  }
  const OperationTreeIntermNode& tree = layer.tree;
  // A tree that has only keptSelection or an operation code is not empty and is still written;
  // testing for a selection alone would lose that content on saving.
  const bool emptyTree = tree.isLeaf() && !tree.selection && tree.keptSelection.empty() && tree.operation == -1;
  if (!emptyTree)
    if (CqvpOperationTree* t = e.addOperationTree())
      if (CqvpRootNode* root = t->addRootNode()) writeOperationTree(tree, *root);
}

}  // namespace

// Each add call is tested for null, and a null result drops only the branch below it while the
// rest is still written.
void tyPointSelectionManager::onSave(CqvpPointCloudSegmentList* element) const {
  if (element == nullptr) return;
  if (CqvpRegionManager* regions = element->addRegionManager()) {
    if (CqvpRegionArray* array = regions->addRegionArray())
      for (const LayerNode& layer : layers_)
        if (CqvpLayer* e = array->addLayer()) writeLayer(layer, *e);
    if (CqvpDefaultLayer* d = regions->addDefaultLayer())
      if (CqvpLayer* e = d->addLayer()) writeLayer(defaultLayer_, *e);
  }
  // isEmpty is also true when there is no tree, so getTree can be dereferenced here. A delete tree
  // without selections writes no element.
  if (!deletion_.isEmpty())
    if (CqvpDeleteRegionManager* m = element->addDeleteRegionManager())
      if (CqvpDeleteRegion* r = m->addDeleteRegion())
        if (CqvpRootNode* root = r->addRootNode()) writeOperationTree(*deletion_.getTree(), *root);
  if (CqvpClipManager* m = element->addClipManager())
    if (CqvpMultiSpatialFilter* f = m->addMultiSpatialFilter()) clips_.onSave(f);
  if (CqvpClassificationManager* m = element->addClassificationManager()) {
    for (const ClassificationNode& c : classifications_) {
      CqvpClassification* e = m->addClassification();
      if (e == nullptr) continue;
      e->Id = c.code;
      e->Name = c.name;
      e->Visible = c.visible ? 1 : 0;
      e->Locked = c.locked ? 1 : 0;
      if (CqvpColor* color = e->addColor()) {
        color->R = c.color[0];
        color->G = c.color[1];
        color->B = c.color[2];
      }
    }
  }
}

}  // namespace Korveth::Nexmora::Engine
