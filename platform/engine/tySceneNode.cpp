#include "platform/engine/tySceneNode.h"

#include <array>
#include <mutex>
#include <unordered_set>

namespace Korveth::Nexmora::Engine {

namespace {

struct ClassNameHash {
  using is_transparent = void;
  size_t operator()(std::wstring_view s) const noexcept { return std::hash<std::wstring_view>{}(s); }
};

// The kept class names; never shrinks, so references into it stay valid.
struct ClassNames {
  std::mutex mutex;
  std::unordered_set<std::wstring, ClassNameHash, std::equal_to<>> names;
};

ClassNames& classNames() {
  static ClassNames* names = new ClassNames();  // kept for the process: nodes may outlive static destruction
  return *names;
}

// The names this thread looked up last, so that a load naming thousands of
// nodes of a few classes takes the lock once per class.
struct RecentClassNames {
  static constexpr size_t kSlots = 8;
  std::array<const std::wstring*, kSlots> names{};
  size_t next = 0;
};
thread_local RecentClassNames tRecent;

}  // namespace

const std::wstring& tySceneNode::defaultClassName() {
  static const std::wstring* name = &internClassName(L"tySceneNode");
  return *name;
}

const std::wstring& tySceneNode::internClassName(std::wstring_view name) {
  for (const std::wstring* known : tRecent.names)
    if (known != nullptr && *known == name) return *known;
  ClassNames& all = classNames();
  const std::wstring* kept;
  {
    const std::lock_guard<std::mutex> lock(all.mutex);
    auto it = all.names.find(name);
    if (it == all.names.end()) it = all.names.emplace(name).first;
    kept = &*it;
  }
  tRecent.names[tRecent.next] = kept;
  tRecent.next = (tRecent.next + 1) % RecentClassNames::kSlots;
  return *kept;
}

using Foundation::QvRotationMatrix;

void tySceneNode::setTranslation(const QvVector3T<double>& t) {
  translation_ = t;
  onTransformChanged();
}

void tySceneNode::setRotation(const QvVector3T<double>& euler) {
  rotation_ = euler;
  onTransformChanged();
}

void tySceneNode::setScale(const QvVector3T<double>& s) {
  scale_ = s;
  onTransformChanged();
}

QvTransform tySceneNode::composeTransform(const QvVector3T<double>& translation, const QvVector3T<double>& euler,
                                          const QvVector3T<double>& scale) {
  return QvTransform(QvRotationMatrix(euler, scale), translation);
}

QvTransform tySceneNode::getTransform() const { return composeTransform(translation_, rotation_, scale_); }

void tySceneNode::copyFrom(const tySceneNode& other) {
  if (&other == this) return;
  nodeName_ = other.nodeName_;
  groupName_ = other.groupName_;
  className_ = other.className_;
  translation_ = other.translation_;
  rotation_ = other.rotation_;
  scale_ = other.scale_;
  boundingBox_ = other.boundingBox_;
  coordinateSystem_ = other.coordinateSystem_;
  selected_ = other.selected_;
  nodeFlag_ = other.nodeFlag_;
  setVisible(other.isVisible());
  onTransformChanged();
}

}  // namespace Korveth::Nexmora::Engine
