/*
 * Implements a tree in which each node owns its children through its impl_. Lookups hand out plain
 * pointers that the tree still owns, so they dangle once the node or one of its ancestors is
 * removed. The constructors and release leave impl_ non-null, which the other methods rely on when
 * they use it unchecked. Ids are not checked for duplicates when children are added, and searches
 * by id return the first match in their order.
 */
#include "platform/data/QvLaserGroup.h"

#include <utility>

namespace Korveth::Nexmora::Data {

using Foundation::QvString;
using Foundation::QvUUID;

QvLaserGroupImpl::~QvLaserGroupImpl() {
  // Detach the whole subtree into one work list first, so that destroying a
  // deep chain never recurses.
  std::vector<std::unique_ptr<QvLaserGroup>> pending = std::move(children);
  while (!pending.empty()) {
    std::unique_ptr<QvLaserGroup> node = std::move(pending.back());
    pending.pop_back();
    if (!node) continue;
    // The children move to the work list before node is destroyed at the end of this pass, so its
    // own destructor finds nothing left to descend into.
    for (auto& child : node->impl_->children) pending.push_back(std::move(child));
    node->impl_->children.clear();
  }
}

QvLaserGroup::QvLaserGroup(const QvUUID& id, const QvString& name) : impl_(std::make_unique<QvLaserGroupImpl>()) {
  impl_->id = id;
  impl_->name = name;
}

QvLaserGroup::QvLaserGroup(std::unique_ptr<QvLaserGroupImpl> impl) : impl_(std::move(impl)) {
  // A null argument gives an empty node with a default-constructed id, so impl_ is set either way.
  if (!impl_) {
    impl_ = std::make_unique<QvLaserGroupImpl>();
    impl_->id = QvUUID();
  }
}

QvLaserGroup::~QvLaserGroup() = default;

// Takes ownership, so child must come from new and have no other owner. It is wrapped first so
// that it is freed if a later step throws.
void QvLaserGroup::addChild(QvLaserGroup* child) {
  if (child == nullptr) return;
  std::unique_ptr<QvLaserGroup> owned(child);
  owned->setParentId(impl_->id);
  impl_->children.push_back(std::move(owned));
}

// The returned pointer is for access only; this group owns the entry.
QvLaserGroup* QvLaserGroup::addShot(const QvUUID& shotId, const QvString& name) {
  auto* entry = new QvLaserGroup(shotId, name);
  addChild(entry);
  return entry;
}

// Looks at direct children only and destroys the first match together with its subtree.
bool QvLaserGroup::removeChild(const QvUUID& id) {
  auto& children = impl_->children;
  for (auto it = children.begin(); it != children.end(); ++it) {
    if ((*it)->getId() == id) {
      children.erase(it);
      return true;
    }
  }
  return false;
}

bool QvLaserGroup::removeChildNode(const QvLaserGroup* node) {
  auto& children = impl_->children;
  for (auto it = children.begin(); it != children.end(); ++it) {
    // Compares addresses, which tells apart children that share an id.
    if (it->get() == node) {
      children.erase(it);
      return true;
    }
  }
  return false;
}

std::vector<QvUUID> QvLaserGroup::getChildren() const {
  std::vector<QvUUID> ids;
  ids.reserve(impl_->children.size());
  for (const auto& child : impl_->children) ids.push_back(child->getId());
  return ids;
}

QvLaserGroup* QvLaserGroup::getChild(const QvUUID& id) const {
  for (const auto& child : impl_->children)
    if (child->getId() == id) return child.get();
  return nullptr;
}

// Depth-first, children in order, with an explicit stack (one per thread,
// reused, since lookups run for every observation of a project).
QvLaserGroup* QvLaserGroup::getShot(const QvUUID& shotId) const {
  // Direct children are tried first, so a shot directly below this group wins over one with the
  // same id nested in an earlier child.
  for (const auto& child : impl_->children)
    if (!child->hasChildren() && child->getId() == shotId) return child.get();
  thread_local std::vector<const QvLaserGroup*> stack;
  // A call that returned early leaves entries behind, so the reused stack is emptied first.
  stack.clear();
  stack.push_back(this);
  while (!stack.empty()) {
    const QvLaserGroup* node = stack.back();
    stack.pop_back();
    const auto& children = node->impl_->children;
    // Pushed in reverse so that the first child is popped next.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(it->get());
    // The starting node is excluded, so a childless group is not found as its own shot.
    if (node != this && !node->hasChildren() && node->getId() == shotId) return const_cast<QvLaserGroup*>(node);
  }
  return nullptr;
}

// Unlike getShot, this also considers the starting node. A node without children is passed over
// even if its id matches.
QvLaserGroup* QvLaserGroup::getGroup(const QvUUID& id) {
  thread_local std::vector<QvLaserGroup*> stack;
  stack.clear();
  stack.push_back(this);
  while (!stack.empty()) {
    QvLaserGroup* node = stack.back();
    stack.pop_back();
    if (node->hasChildren() && node->getId() == id) return node;
    const auto& children = node->impl_->children;
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(it->get());
  }
  return nullptr;
}

// Returns the direct child that accepts the shot id, not the shot itself.
QvLaserGroup* QvLaserGroup::findChild(const QvUUID& shotId) const {
  for (const auto& child : impl_->children)
    if (child->isValidShot(shotId)) return child.get();
  return nullptr;
}

std::unique_ptr<QvLaserGroupImpl> QvLaserGroup::release() {
  std::unique_ptr<QvLaserGroupImpl> content = std::move(impl_);
  // A fresh, empty content keeps this object usable after the caller has taken the old one with
  // its children.
  impl_ = std::make_unique<QvLaserGroupImpl>();
  impl_->id = QvUUID();
  return content;
}

}  // namespace Korveth::Nexmora::Data
