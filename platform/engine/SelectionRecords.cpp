/*
 * Copies, moves and destroys the selection records that can nest, and writes a kept element back
 * under a parent. Operation trees and multi-selections are walked with explicit work lists instead
 * of recursion, so a deep nesting does not use up the call stack. Copy assignment builds a full
 * copy first and then moves it in, and move assignment and destruction both go through a
 * dismantling step that flattens the old content.
 */
#include "platform/engine/SelectionRecords.h"

#include <new>
#include <utility>

namespace Korveth::Nexmora::Engine {

namespace {

// Copies the fields of one node (not its children).
void copyNodeFields(const OperationTreeIntermNode& from, OperationTreeIntermNode& to) {
  to.operation = from.operation;
  // The selection is cloned, so each tree owns its own; a null one stays null.
  to.selection = from.selection ? from.selection->clone() : nullptr;
  to.keptSelection = from.keptSelection;
}

// Moves every descendant of `node` onto a work list so that destroying the
// node destroys no more than one level at a time.
void dismantle(OperationTreeIntermNode& node) noexcept {
  // Each node loses its children to the list before it dies at the end of its turn, so its own
  // destructor finds nothing left to dismantle. A chain of 100000 nodes is thus freed one node at
  // a time.
  std::vector<std::unique_ptr<OperationTreeIntermNode>> pending;
  if (node.left) pending.push_back(std::move(node.left));
  if (node.right) pending.push_back(std::move(node.right));
  while (!pending.empty()) {
    std::unique_ptr<OperationTreeIntermNode> current = std::move(pending.back());
    pending.pop_back();
    if (current->left) pending.push_back(std::move(current->left));
    if (current->right) pending.push_back(std::move(current->right));
  }
}

}  // namespace

// Writes a copy of the kept element in which one attribute has a new value. The copy is attached
// to the parent as the last step, so a failure on the way returns false and leaves the parent
// without a partial element.
bool KeptElement::writeTo(CxmlElement& parent, std::wstring_view name, std::wstring_view value) const {
  if (!element_) return false;
  try {
    std::unique_ptr<CxmlElement> copy(new CxmlElement(element_->getName()));
    if (!copy) return false;
    bool set = false;
    for (int i = 0, n = element_->getAttributeCount(); i < n; ++i) {
      const CxmlAttribute& a = *element_->getAttribute(i);
      // Just the first attribute of that name gets the new value; a later duplicate keeps its old
      // one.
      const bool named = !set && a.getName() == name;
      set = set || named;
      if (copy->addAttribute(a.getName(), named ? value : std::wstring_view(a.getValue())) == nullptr) return false;
    }
    // An element that lacks the attribute gets it after the existing ones.
    if (!set && copy->addAttribute(name, value) == nullptr) return false;
    if (element_->hasText()) copy->setText(element_->getText());
    for (const CxmlElement* child : element_->getChildren()) {
      std::unique_ptr<CxmlElement> c(cxmlDeepCopy(*child));
      if (!c || !copy->addChild(c.get())) return false;
      // The copy owns the child once addChild succeeds, so the pointer lets go only then. On
      // failure the smart pointers free both.
      c.release();
    }
    if (!parent.addChild(copy.get())) return false;
    copy.release();
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

OperationTreeIntermNode::OperationTreeIntermNode(const OperationTreeIntermNode& other) {
  copyNodeFields(other, *this);
  // Each pair joins a source node to its copy, whose own fields are already filled in; what
  // remains is to create the children. Every node is a separate allocation, so the stored pointers
  // stay valid while the tree grows.
  std::vector<std::pair<const OperationTreeIntermNode*, OperationTreeIntermNode*>> pending{{&other, this}};
  while (!pending.empty()) {
    auto [from, to] = pending.back();
    pending.pop_back();
    if (from->left) {
      to->left = std::make_unique<OperationTreeIntermNode>();
      copyNodeFields(*from->left, *to->left);
      pending.push_back({from->left.get(), to->left.get()});
    }
    if (from->right) {
      to->right = std::make_unique<OperationTreeIntermNode>();
      copyNodeFields(*from->right, *to->right);
      pending.push_back({from->right.get(), to->right.get()});
    }
  }
}

OperationTreeIntermNode& OperationTreeIntermNode::operator=(const OperationTreeIntermNode& other) {
  if (this != &other) {
    // Copying before anything is released means a throwing copy leaves this tree unchanged, and
    // assigning a node's own subtree to it works, because the subtree is read before the old tree
    // goes.
    OperationTreeIntermNode copy(other);
    *this = std::move(copy);
  }
  return *this;
}

OperationTreeIntermNode& OperationTreeIntermNode::operator=(OperationTreeIntermNode&& other) noexcept {
  if (this != &other) {
    // The old children are dismantled before the new ones arrive, so `other` must not be a
    // descendant of this node.
    dismantle(*this);
    operation = other.operation;
    left = std::move(other.left);
    right = std::move(other.right);
    selection = std::move(other.selection);
    keptSelection = std::move(other.keptSelection);
  }
  return *this;
}

OperationTreeIntermNode::~OperationTreeIntermNode() { dismantle(*this); }

bool OperationTreeIntermNode::holdsNoSelection() const noexcept {
  std::vector<const OperationTreeIntermNode*> pending{this};
  while (!pending.empty()) {
    const OperationTreeIntermNode* n = pending.back();
    pending.pop_back();
    // Inner nodes are checked as well as leaves, and a kept selection counts as one. The walk
    // stops at the first hit.
    if (n->selection || !n->keptSelection.empty()) return false;
    if (n->left) pending.push_back(n->left.get());
    if (n->right) pending.push_back(n->right.get());
  }
  return true;
}

// Copies everything except the nested multis, which the caller must handle; copying them here
// would bring the recursion back.
void MultiSelectionNode::copyOwnFields(const MultiSelectionNode& other) {
  SelectionNode::operator=(other);
  memberCount = other.memberCount;
  rectangles = other.rectangles;
  lassos = other.lassos;
  planes = other.planes;
  multiPlanes = other.multiPlanes;
  octrees = other.octrees;
  spheres = other.spheres;
  keptMembers = other.keptMembers;
}

MultiSelectionNode::MultiSelectionNode(const MultiSelectionNode& other) : SelectionNodeOf(other) {
  copyOwnFields(other);
  std::vector<std::pair<const MultiSelectionNode*, MultiSelectionNode*>> pending{{&other, this}};
  while (!pending.empty()) {
    auto [from, to] = pending.back();
    pending.pop_back();
    // Sized once, so the addresses taken below stay valid.
    to->multis.resize(from->multis.size());
    for (size_t i = 0; i < from->multis.size(); ++i) {
      to->multis[i].copyOwnFields(from->multis[i]);
      // The nested node has its own fields but no multis yet; they are filled in when this pair is
      // taken off the list.
      pending.push_back({&from->multis[i], &to->multis[i]});
    }
  }
}

MultiSelectionNode& MultiSelectionNode::operator=(const MultiSelectionNode& other) {
  if (this != &other) {
    MultiSelectionNode copy(other);
    *this = std::move(copy);
  }
  return *this;
}

MultiSelectionNode& MultiSelectionNode::operator=(MultiSelectionNode&& other) noexcept {
  if (this != &other) {
    dismantle();
    // This moves the base part alone, so the members of `other` read below are still intact.
    SelectionNode::operator=(std::move(other));
    memberCount = other.memberCount;
    rectangles = std::move(other.rectangles);
    lassos = std::move(other.lassos);
    planes = std::move(other.planes);
    multiPlanes = std::move(other.multiPlanes);
    octrees = std::move(other.octrees);
    spheres = std::move(other.spheres);
    multis = std::move(other.multis);
    keptMembers = std::move(other.keptMembers);
  }
  return *this;
}

MultiSelectionNode::~MultiSelectionNode() { dismantle(); }

void MultiSelectionNode::dismantle() noexcept {
  // Ends the destructor call of an already flattened node at once.
  if (multis.empty()) return;
  std::vector<MultiSelectionNode> pending = std::move(multis);
  multis.clear();
  while (!pending.empty()) {
    // The node is moved out to a local because the push_back below may reallocate the list and
    // invalidate references into it.
    MultiSelectionNode last = std::move(pending.back());
    pending.pop_back();
    for (MultiSelectionNode& nested : last.multis) pending.push_back(std::move(nested));
    last.multis.clear();  // the moved-from members hold no members of their own
  }
}

// The three owned parts are copied deeply, and a null one stays null. The delete tree goes through
// the work-list copy of its node type.
PointCloudSegmentsNode::PointCloudSegmentsNode(const PointCloudSegmentsNode& other)
    : deleteTree(other.deleteTree ? std::make_unique<OperationTreeIntermNode>(*other.deleteTree) : nullptr),
      clipManager(other.clipManager ? std::make_unique<ClipManagerNode>(*other.clipManager) : nullptr),
      defaultLayer(other.defaultLayer ? std::make_unique<LayerNode>(*other.defaultLayer) : nullptr),
      layers(other.layers),
      classifications(other.classifications) {}

PointCloudSegmentsNode& PointCloudSegmentsNode::operator=(const PointCloudSegmentsNode& other) {
  if (this != &other) {
    PointCloudSegmentsNode copy(other);
    *this = std::move(copy);
  }
  return *this;
}

}  // namespace Korveth::Nexmora::Engine
