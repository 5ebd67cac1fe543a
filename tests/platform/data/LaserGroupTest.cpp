/*
 * Builds trees of laser groups by hand and checks lookups, the release of a group's content and
 * the destruction of a very deep tree. Groups made with new are handed to a parent by addChild and
 * not deleted here one by one.
 */
#include <gtest/gtest.h>

#include "platform/data/QvLaserGroup.h"

using namespace Korveth::Nexmora::Data;
using namespace Korveth::Nexmora::Foundation;

namespace {
// Puts n in the last two bytes, high byte first, so 100 ends in 00 64. Values above 65535 would
// repeat.
QvUUID id(int n) {
  std::array<uint8_t, 16> b{};
  b[14] = uint8_t(n >> 8);
  b[15] = uint8_t(n);
  return QvUUID(b);
}
}  // namespace

TEST(LaserGroup, TreeQueries) {
  QvLaserGroup top(id(100), QvString(L"top"));
  top.addShot(id(1), QvString(L"a"));
  auto* inner = new QvLaserGroup(id(101), QvString(L"inner"));
  inner->addShot(id(2), QvString());
  top.addChild(inner);
  EXPECT_EQ(top.getChildren(), (std::vector<QvUUID>{id(1), id(101)}));
  EXPECT_EQ(inner->getParentId(), id(100));
  // isChild looks one level down, while isValidShot searches the whole tree.
  EXPECT_TRUE(top.isChild(id(1)));
  EXPECT_FALSE(top.isChild(id(2)));
  EXPECT_TRUE(top.isValidShot(id(2)));
  EXPECT_FALSE(top.isValidShot(id(101)));  // a group, not a shot entry
  EXPECT_TRUE(top.isValidGroup(id(101)));
  EXPECT_TRUE(top.isValidGroup(id(100)));
  EXPECT_FALSE(top.isValidGroup(id(1)));
  EXPECT_EQ(top.findChild(id(2)), inner);
  EXPECT_EQ(top.getShot(id(2))->getParentId(), id(101));
  EXPECT_EQ(top.getGroup(id(101)), inner);

  // Released content moves to a new handle; the old one is left empty.
  QvLaserGroup moved(inner->release());
  EXPECT_EQ(moved.getId(), id(101));
  EXPECT_EQ(moved.getChildren(), std::vector<QvUUID>{id(2)});
  EXPECT_NE(inner->getId(), id(101));
  EXPECT_FALSE(inner->hasChildren());
  // The emptied group is still under top but has a new identifier, so it has to be asked for the
  // current one.
  EXPECT_TRUE(top.removeChild(inner->getId()));
  EXPECT_FALSE(top.removeChild(id(55)));
  EXPECT_EQ(top.getChildren(), std::vector<QvUUID>{id(1)});
}

// With 200000 nested groups, one stack frame per level could exhaust the stack. The shot sits in
// the deepest group, so the search has to get to the bottom too.
TEST(LaserGroup, DeepTreeDestroysWithoutRecursion) {
  auto* root = new QvLaserGroup(id(0), QvString(L"root"));
  QvLaserGroup* at = root;
  for (int i = 1; i < 200000; ++i) {
    auto* next = new QvLaserGroup(QvUUID(), QvString());
    at->addChild(next);
    at = next;
  }
  at->addShot(id(7), QvString());
  EXPECT_TRUE(root->isValidShot(id(7)));
  delete root;
}
