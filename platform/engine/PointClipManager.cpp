/*
 * Builds clip nodes from selections or document records, tests points against them and writes them
 * back. A PointClipNode owns copies of its filters and limit boxes in the document frame;
 * EngineMultiSpatialFilter folds the nodes' answers with one set operation, and PointClipManager
 * holds the live list beside nodes that are only kept for saving. Editing the manager runs its
 * change hook but leaves loaded points alone: their flags follow only after
 * applyClipNodeListEffect unloads the containers and they are read again. Saving renumbers filter
 * orders so that each still points at its own box in the written list.
 */
#include "platform/engine/PointClipManager.h"

#include <algorithm>
#include <new>
#include <string>

#include "document/CxmlTranscoder.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/VoxelTreeRunTime.h"

namespace Korveth::Nexmora::Engine {

namespace {

// Turns one kind of filter record into entries, pairing filter i with box i. The two lists are
// matched by position alone, so they must stay in step.
template <class Record>
void addEntries(const std::vector<Record>& filters, const std::vector<MultiPlaneFilterNode>& boxes,
                std::vector<SpatialFilterEntry>& entries) {
  for (size_t i = 0; i < filters.size(); ++i) {
    SpatialFilterEntry e;
    e.idText = filters[i].id;
    // Text that does not parse gives the nil identifier, which several entries may then share;
    // idText still keeps the written form for saving.
    if (!QvUUID::parse(std::wstring_view(filters[i].id), e.id)) e.id = QvUUID::nil();
    e.filter = QvSharedPtr<GeometryVolumeFilter>(new GeometryVolumeFilter(filters[i]));
    // A negative order marks a placeholder for a filter without a box, and a box list may also be
    // shorter than the filter list; either way the filter stays unbounded.
    if (i < boxes.size() && boxes[i].order >= 0)
      e.limitBox = QvSharedPtr<MultiPlaneFilter>(new MultiPlaneFilter(boxes[i]));
    entries.push_back(std::move(e));
  }
}

// The "GeometryVolumeFilterOrder" of a kept filter element (0 when it has
// none, as the reader takes it).
int32_t keptOrderOf(const KeptElement& kept) {
  // An empty kept element gives a count of zero, so the loop is skipped and the order is 0.
  const CxmlElement* e = kept.get();
  for (int i = 0, n = e != nullptr ? e->getAttributeCount() : 0; i < n; ++i)
    if (e->getAttribute(i)->getName() == L"GeometryVolumeFilterOrder")
      return CxmlTranscoder::toInt(e->getAttribute(i)->getValue());
  return 0;
}

// Clones the filter and box objects themselves, since copying the handles would leave two nodes
// sharing volumes.
SpatialFilterEntry deepCopy(const SpatialFilterEntry& e) {
  SpatialFilterEntry copy;
  copy.id = e.id;
  copy.idText = e.idText;
  if (e.filter) copy.filter = QvSharedPtr<GeometryVolumeFilter>(new GeometryVolumeFilter(*e.filter));
  if (e.limitBox) copy.limitBox = QvSharedPtr<MultiPlaneFilter>(new MultiPlaneFilter(*e.limitBox));
  // An empty copy of a filter would be a filter lost: memory ran out.
  if (bool(copy.filter) != bool(e.filter) || bool(copy.limitBox) != bool(e.limitBox)) throw std::bad_alloc();
  return copy;
}

}  // namespace

PointClipNode::PointClipNode(const std::vector<QvSharedPtr<GeometryVolumeFilter>>& filters,
                             const std::vector<QvSharedPtr<MultiPlaneFilter>>& limitBoxes, bool clipOutside,
                             VoxelTreeRunTime* const* scans, int count, const QvTransform& frame)
    : clipOutside_(clipOutside), frame_(frame) {
  // The frame maps document coordinates to those the filters were given in, so its inverse brings
  // them back: if the frame takes x = 5 to x = 15, a volume at 15 is stored at 5.
  const QvTransform toDocument = frame.getInverse();
  for (size_t i = 0; i < filters.size(); ++i) {
    // A null filter is skipped, but i still advances, so later filters keep their own limit boxes.
    if (!filters[i]) continue;
    SpatialFilterEntry e;
    // A handle whose counter could not be made is empty: memory ran out.
    e.filter = QvSharedPtr<GeometryVolumeFilter>(new GeometryVolumeFilter(*filters[i]));
    if (!e.filter) throw std::bad_alloc();
    // The transform is applied to the copy made above; the caller's filter stays in its own frame.
    e.filter->transformBy(toDocument);
    if (i < limitBoxes.size() && limitBoxes[i]) {
      e.limitBox = QvSharedPtr<MultiPlaneFilter>(new MultiPlaneFilter(*limitBoxes[i]));
      if (!e.limitBox) throw std::bad_alloc();
      e.limitBox->transformBy(toDocument);
    }
    if (!e.filter->getId().empty() && QvUUID::parse(std::wstring_view(e.filter->getId()), e.id)) {
      e.idText = e.filter->getId();
    }  // otherwise the fresh identifier of the entry stands
    entries_.push_back(std::move(e));
  }
  for (int i = 0; scans != nullptr && i < count; ++i)
    if (scans[i] != nullptr) scanIds_.push_back(scans[i]->getId());
}

PointClipNode::PointClipNode(const ClipNode& record)
    : scanIds_(record.fileIds),
      clipOutside_(record.outside),
      recordId_(record.id),
      keptFilters_(record.keptFilters),
      keptLimitBoxes_(record.keptLimitBoxes) {
  // The order of these calls fixes the order of the entries, and with it the order in which onSave
  // writes filters and boxes.
  addEntries(record.rectangles, record.rectangleLimitBoxes, entries_);
  addEntries(record.lassos, record.lassoLimitBoxes, entries_);
  addEntries(record.planes, record.planeLimitBoxes, entries_);
  addEntries(record.multiPlanes, record.multiPlaneLimitBoxes, entries_);
}

PointClipNode::PointClipNode(const PointClipNode& other)
    : scanIds_(other.scanIds_),
      clipOutside_(other.clipOutside_),
      frame_(other.frame_),
      recordId_(other.recordId_),
      keptFilters_(other.keptFilters_),
      keptLimitBoxes_(other.keptLimitBoxes_) {
  for (const SpatialFilterEntry& e : other.entries_) entries_.push_back(deepCopy(e));
}

PointClipNode& PointClipNode::operator=(const PointClipNode& other) {
  if (this != &other) {
    // The deep copy is finished before any member changes, so a bad_alloc thrown by it leaves this
    // node as it was.
    PointClipNode copy(other);
    std::swap(entries_, copy.entries_);
    scanIds_ = other.scanIds_;
    clipOutside_ = other.clipOutside_;
    frame_ = other.frame_;
    recordId_ = other.recordId_;
    std::swap(keptFilters_, copy.keptFilters_);
    std::swap(keptLimitBoxes_, copy.keptLimitBoxes_);
  }
  return *this;
}

std::unique_ptr<PointClipNode> PointClipNode::clone() const { return std::make_unique<PointClipNode>(*this); }

bool PointClipNode::removeSpatialFilter(const QvUUID& id) {
  const auto it =
      std::find_if(entries_.begin(), entries_.end(), [&](const SpatialFilterEntry& e) { return e.id == id; });
  if (it == entries_.end()) return false;
  // Only the first match goes. The node may be left without filters; the manager's
  // removeSpatialFilterFromClip then drops it.
  entries_.erase(it);
  return true;
}

bool PointClipNode::actsOn(const std::wstring& scanId) const noexcept {
  return std::find(scanIds_.begin(), scanIds_.end(), scanId) != scanIds_.end();
}

bool PointClipNode::inside(const QvVector3T<double>& p) const noexcept {
  // The volumes form a union, each cut by its own box. A node without entries contains no point,
  // so with the outside flag it clips every point of its scans.
  for (const SpatialFilterEntry& e : entries_)
    if (e.filter->contains(p) && (!e.limitBox || e.limitBox->contains(p))) return true;
  return false;
}

void PointClipNode::onSave(CqvpClipNode* element) const {
  if (element == nullptr) return;
  auto entryId = [](const SpatialFilterEntry& e) { return e.idText.empty() ? e.id.getWString() : e.idText; };
  // A node read from the document keeps its identifier; a new one takes its
  // last filter's.
  element->guid = !recordId_.empty() || entries_.empty() ? recordId_ : entryId(entries_.back());
  CqvpAllGeometryVolumeFilters* filters = element->addAllGeometryVolumeFilters();
  CqvpLimitBoxList* boxes = element->addLimitBoxList();

  // Every filter with a limit box, live or kept, gets the position of its box
  // in the written list as its order; a filter without one keeps its order
  // when that names no written box, else takes the first position past them.
  int32_t boxCount = 0;
  for (const SpatialFilterEntry& e : entries_) boxCount += e.limitBox ? 1 : 0;
  for (const KeptElement& k : keptLimitBoxes_) boxCount += k.empty() ? 0 : 1;
  int32_t nextBox = 0;
  // Has a side effect: each call for a boxed filter uses up the next position, so it must run once
  // per filter, in the order the boxes are written. With two boxes and the filters A (box), B (no
  // box, order 1) and C (box), A gets 0, B moves from 1 to 2 because 1 would name C's box, and C
  // gets 1.
  auto orderOf = [&](bool hasBox, int32_t order) {
    if (hasBox) return nextBox++;
    return order < 0 || order >= boxCount ? order : boxCount;
  };

  for (const SpatialFilterEntry& e : entries_) {
    const int32_t order = orderOf(static_cast<bool>(e.limitBox), e.filter->getOrder());
    if (filters != nullptr) {
      if (CqvpGeometryVolumeFilter* f = filters->addGeometryVolumeFilter()) {
        // Order and identifier are set on a temporary copy, because saving must not alter the live
        // filter.
        GeometryVolumeFilter saved(*e.filter);
        saved.setOrder(order);
        saved.setId(entryId(e));
        saved.onSave(f);
      }
    }
    if (boxes != nullptr && e.limitBox)
      if (CqvpMultiPlaneFilter* b = boxes->addMultiPlaneFilter()) e.limitBox->writeTo(*b);
  }
  for (size_t i = 0; i < keptFilters_.size(); ++i) {
    // A missing or empty kept box counts as none, matching the count taken for boxCount.
    const KeptElement* box = i < keptLimitBoxes_.size() && !keptLimitBoxes_[i].empty() ? &keptLimitBoxes_[i] : nullptr;
    const int32_t order = orderOf(box != nullptr, keptOrderOf(keptFilters_[i]));
    if (filters != nullptr) keptFilters_[i].writeTo(*filters, L"GeometryVolumeFilterOrder", std::to_wstring(order));
    if (boxes != nullptr && box != nullptr) box->writeTo(*boxes);
  }
  if (CqvpTreeList* trees = element->addTreeList()) {
    int index = 0;
    for (const std::wstring& id : scanIds_) {
      CqvpTree* t = trees->addTree();
      if (t == nullptr) continue;
      // The index advances only for trees that were created, so the written indices run from 0
      // without gaps.
      t->Index = index++;
      if (CqvpFileId* f = t->addFileId()) f->Value = id;
      t->addVisible();
      t->addCurrentPos();
      t->addCurrentRot();
      if (CqvpCurrentScale* s = t->addCurrentScale()) s->X = s->Y = s->Z = 1.0;
    }
  }
  if (CqvpClipOutSide* outside = element->addClipOutSide()) outside->Value = clipOutside_ ? 1 : 0;
}

// --- node lists and the manager ----------------------------------------------------------

EngineMultiSpatialFilter::EngineMultiSpatialFilter(const EngineMultiSpatialFilter& other)
    : operationFlag_(other.operationFlag_) {
  // Goes through the virtual clone, so a node of a derived class that overrides it keeps its type.
  for (const auto& n : other.nodes_) nodes_.push_back(n->clone());
}

EngineMultiSpatialFilter& EngineMultiSpatialFilter::operator=(const EngineMultiSpatialFilter& other) {
  // The temporary is an rvalue, so this picks the move assignment and does not call itself again.
  if (this != &other) *this = EngineMultiSpatialFilter(other);
  return *this;
}

bool EngineMultiSpatialFilter::clips(const QvVector3T<double>& p, const std::wstring& scanId) const noexcept {
  if (nodes_.empty()) return false;
  // The fold starts from the first node's answer; starting from false would make Intersection and
  // Difference false for every point. For Difference and the answers true, false, true, the result
  // goes true, true, false. A node that does not list the scan answers false, so under
  // Intersection it keeps all points of that scan unclipped.
  bool result = nodes_[0]->clips(p, scanId);
  for (size_t i = 1; i < nodes_.size(); ++i) result = combine(operationFlag_, result, nodes_[i]->clips(p, scanId));
  return result;
}

std::vector<uint8_t> EngineMultiSpatialFilter::nodesActingOn(const std::wstring& scanId) const {
  std::vector<uint8_t> acting(nodes_.size());
  for (size_t i = 0; i < nodes_.size(); ++i) acting[i] = nodes_[i]->actsOn(scanId) ? 1 : 0;
  return acting;
}

bool EngineMultiSpatialFilter::clips(const QvVector3T<double>& p, const std::vector<uint8_t>& acting) const noexcept {
  // The flags belong to the node list as it stood when nodesActingOn ran, so take them again after
  // the list changes. A differing length clips nothing.
  if (nodes_.empty() || acting.size() != nodes_.size()) return false;
  auto nodeClips = [&](size_t i) { return acting[i] != 0 && nodes_[i]->inside(p) != nodes_[i]->getClipOutside(); };
  bool result = nodeClips(0);
  for (size_t i = 1; i < nodes_.size(); ++i) result = combine(operationFlag_, result, nodeClips(i));
  return result;
}

// The change hook is not copied: a new manager starts without one, and assignment keeps the
// target's own.
PointClipManager::PointClipManager(const PointClipManager& other) : live_(other.live_) {
  for (const auto& n : other.ignored_) ignored_.push_back(n->clone());
}

PointClipManager& PointClipManager::operator=(const PointClipManager& other) {
  if (this != &other) {
    PointClipManager copy(other);
    live_ = std::move(copy.live_);
    ignored_ = std::move(copy.ignored_);
  }
  return *this;
}

void PointClipManager::onLoad(const ClipManagerNode& record, bool ignore) {
  live_.nodes().clear();
  ignored_.clear();
  // The operation is taken over even when the nodes are ignored, so that onSave writes it back.
  live_.setOperationFlag(record.operationFlag);
  for (const ClipNode& n : record.clipNodes)
    (ignore ? ignored_ : live_.nodes()).push_back(std::make_unique<PointClipNode>(n));
  changed();
}

void PointClipManager::addClipNode(const PointClipNode& node) {
  // Stores a clone, so later changes to the caller's node have no effect here.
  live_.nodes().push_back(node.clone());
  changed();
}

void PointClipManager::popBackClipNode() {
  if (!live_.nodes().empty()) live_.nodes().pop_back();
  // The hook runs even if the list was already empty.
  changed();
}

void PointClipManager::popAllClipNodes() {
  live_.nodes().clear();
  ignored_.clear();
  changed();
}

QvCode PointClipManager::removeSpatialFilterFromClip(const QvUUID& id) {
  auto& nodes = live_.nodes();
  for (auto it = nodes.begin(); it != nodes.end(); ++it) {
    if ((*it)->removeSpatialFilter(id)) {
      // An emptied node must go, as with the outside flag it would clip its scans entirely.
      // Erasing invalidates the iterator, which is why the method returns without continuing the
      // loop. Ignored nodes are not searched.
      if ((*it)->getSpatialFilters().empty()) nodes.erase(it);
      changed();
      return Foundation::QV_SUCCESS;
    }
  }
  return Foundation::QV_FAILURE;
}

void PointClipManager::applyClipNodeListEffect(PointCloudProject* project) {
  if (project == nullptr) return;
  for (VoxelTreeRunTime* scan : project->getAllScans()) applyClipNodeListEffect(scan);
}

void PointClipManager::applyClipNodeListEffect(VoxelTreeRunTime* scan) {
  // Loaded points carry flags from the classifier in force when they were
  // read; unloading makes the next read flag them anew.
  if (scan == nullptr) return;
  for (size_t i = 0; i < scan->getContainerCount(); ++i)
    if (VoxelContainer* c = scan->getContainer(i)) c->unload();
}

void PointClipManager::onSave(CqvpMultiSpatialFilter* element) const {
  if (element == nullptr) return;
  if (CqvpAllSpatialFilters* all = element->addAllSpatialFilters()) {
    // addClipNode may give null, which the node's onSave accepts by writing nothing.
    for (const auto& n : live_.nodes()) n->onSave(all->addClipNode());
    for (const auto& n : ignored_) n->onSave(all->addClipNode());
  }
  if (CqvpOperationFlag* flag = element->addOperationFlag()) flag->Value = static_cast<int32_t>(getOperationFlag());
}

}  // namespace Korveth::Nexmora::Engine
