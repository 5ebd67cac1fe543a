#include "platform/engine/SelectionRecords.h"

#include <utility>

namespace Korveth::Nexmora::Engine {

namespace {

// Copies the fields of one node (not its children).
void copyNodeFields(const OperationTreeIntermNode& from, OperationTreeIntermNode& to) {
  to.operation = from.operation;
  to.selection = from.selection ? from.selection->clone() : nullptr;
  to.keptSelection = from.keptSelection;
}

// Moves every descendant of `node` onto a work list so that destroying the
// node destroys no more than one level at a time.
void dismantle(OperationTreeIntermNode& node) noexcept {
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

OperationTreeIntermNode::OperationTreeIntermNode(const OperationTreeIntermNode& other) {
  copyNodeFields(other, *this);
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
    OperationTreeIntermNode copy(other);
    *this = std::move(copy);
  }
  return *this;
}

OperationTreeIntermNode& OperationTreeIntermNode::operator=(OperationTreeIntermNode&& other) noexcept {
  if (this != &other) {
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
    if (n->selection || !n->keptSelection.empty()) return false;
    if (n->left) pending.push_back(n->left.get());
    if (n->right) pending.push_back(n->right.get());
  }
  return true;
}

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
