#pragma once
// Laser groups: a tree of nodes, each with an identifier, a name, the
// identifier of its parent, its registration within the parent and a group
// map. Children keep their insertion order. A node without children is a
// shot entry (its identifier is the shot's); a node with children is a group.
//
// QvLaserGroup is the handle on one node; its content, QvLaserGroupImpl, can
// be released and handed to a new handle (which is how a group moves).
#include <memory>
#include <vector>

#include "platform/common/QvString.h"
#include "platform/common/QvUUID.h"
#include "platform/data/QvProjectRecords.h"
#include "platform/data/QvRegistration.h"

namespace Korveth::Nexmora::Data {

class QvLaserGroup;

struct QvLaserGroupImpl {
  Foundation::QvUUID id = Foundation::QvUUID::nil();
  Foundation::QvString name;
  Foundation::QvUUID parentId = Foundation::QvUUID::nil();
  QvLaserRegistrationInfo registration;
  QvMap groupMap;
  std::vector<std::unique_ptr<QvLaserGroup>> children;

  QvLaserGroupImpl() = default;
  // Children are destroyed without recursion, so any depth is safe.
  ~QvLaserGroupImpl();
};

class QvLaserGroup {
 public:
  QvLaserGroup(const Foundation::QvUUID& id, const Foundation::QvString& name);
  // Takes over released content (a null pointer gives an empty group with a
  // fresh identifier).
  explicit QvLaserGroup(std::unique_ptr<QvLaserGroupImpl> impl);
  ~QvLaserGroup();
  QvLaserGroup(const QvLaserGroup&) = delete;
  QvLaserGroup& operator=(const QvLaserGroup&) = delete;

  const Foundation::QvUUID& getId() const noexcept { return impl_->id; }
  const Foundation::QvString& getName() const noexcept { return impl_->name; }
  void setName(const Foundation::QvString& name) { impl_->name = name; }
  const Foundation::QvUUID& getParentId() const noexcept { return impl_->parentId; }
  void setParentId(const Foundation::QvUUID& id) { impl_->parentId = id; }

  QvLaserRegistrationInfo& getRegistrationInfo() noexcept { return impl_->registration; }
  const QvLaserRegistrationInfo& getRegistrationInfo() const noexcept { return impl_->registration; }
  const QvMap& getGroupMap() const noexcept { return impl_->groupMap; }
  void setGroupMap(const QvMap& map) { impl_->groupMap = map; }

  // Takes ownership of the child, appends it and makes this its parent.
  void addChild(QvLaserGroup* child);
  // A new shot entry (no children) for the shot.
  QvLaserGroup* addShot(const Foundation::QvUUID& shotId, const Foundation::QvString& name);
  // Removes (and destroys) the first direct child with the identifier.
  bool removeChild(const Foundation::QvUUID& id);
  // Removes (and destroys) this direct child node.
  bool removeChildNode(const QvLaserGroup* node);
  // Identifiers of the direct children, in order.
  std::vector<Foundation::QvUUID> getChildren() const;
  size_t getChildCount() const noexcept { return impl_->children.size(); }
  bool hasChildren() const noexcept { return !impl_->children.empty(); }

  // The direct child at a position (0 .. getChildCount() - 1), or null.
  QvLaserGroup* getChildAt(size_t index) const noexcept {
    return index < impl_->children.size() ? impl_->children[index].get() : nullptr;
  }
  // The direct child with the identifier, or null.
  QvLaserGroup* getChild(const Foundation::QvUUID& id) const;
  // Whether a direct child has the identifier.
  bool isChild(const Foundation::QvUUID& id) const { return getChild(id) != nullptr; }
  // The shot entry (a node without children) of the identifier below this
  // node, or null.
  QvLaserGroup* getShot(const Foundation::QvUUID& shotId) const;
  // The group (a node with children) of the identifier, this node included,
  // or null.
  QvLaserGroup* getGroup(const Foundation::QvUUID& id);
  // The direct child whose subtree holds the shot entry, or null.
  QvLaserGroup* findChild(const Foundation::QvUUID& shotId) const;
  bool isValidShot(const Foundation::QvUUID& shotId) const { return getShot(shotId) != nullptr; }
  bool isValidGroup(const Foundation::QvUUID& id) { return getGroup(id) != nullptr; }

  // Gives the content away; this handle is left with an empty content of a
  // fresh identifier.
  std::unique_ptr<QvLaserGroupImpl> release();

 private:
  friend struct QvLaserGroupImpl;  // its destructor unlinks the subtree
  std::unique_ptr<QvLaserGroupImpl> impl_;
};

}  // namespace Korveth::Nexmora::Data
