// Adding clips to an open project: the node the clip manager receives (its
// scans, its flag, the limit box's six planes), the cases that add nothing,
// and removing a clip by the identifier adding answered.
#include <gtest/gtest.h>

#include "platform/engine/tyLimitBox.h"
#include "ProjectEditsTestSupport.h"
#include "QvSphereFilter.h"

namespace handletest {
namespace {

using Korveth::Nexmora::Engine::PointClipNode;

// Adds clips through the public project handle and then looks behind it, at the clip manager's
// nodes, the engine's scan list and the state's dirty flag. Each test starts on a freshly opened
// project without clips, so node counts can be compared with absolute numbers. The dirty flag is
// cleared before a step whose effect on it is checked, because an earlier add has already set it.
// The identifier addClip answers ties the parts together: it marks the filter inside the node and
// is what removeClip takes.
class QvProjectAddClipTest : public ProjectEditsFixture {
 protected:
  void SetUp() override {
    ProjectEditsFixture::SetUp();
    project_ = open(qvp_);
    ASSERT_TRUE(project_);
    // The tests dereference the clip manager without checking it again, so a missing one has to
    // stop them here.
    ASSERT_NE(clipsOf(*project_), nullptr);
  }
  void setVisible(const std::vector<bool>& visible) {
    for (size_t i = 0; i < visible.size(); ++i) engineOf(*project_)->getAllScans()[i]->setVisible(visible[i]);
  }
  // Takes the ids from the same engine list that setVisible indexes, so comparing the result with
  // a node checks the order of the scans as well as their selection.
  std::vector<std::wstring> scanIds(const std::vector<int>& indexes) const {
    std::vector<std::wstring> ids;
    for (int i : indexes) ids.push_back(engineOf(*project_)->getAllScans()[size_t(i)]->getId());
    return ids;
  }
  QvSharedPtr<QvProject> project_;
};

TEST_F(QvProjectAddClipTest, TheNodeCoversTheVisibleScansInOrderWithTheNegatedFlag) {
  struct Case {
    const char* name;
    std::vector<bool> visible;
    bool flag;
    std::vector<int> expectedScans;
  };
  const Case cases[] = {
      {"all visible, flag false", {true, true, true}, false, {0, 1, 2}},
      {"middle hidden, flag true", {true, false, true}, true, {0, 2}},
      {"first hidden", {false, true, true}, false, {1, 2}},
      {"all hidden", {false, false, false}, true, {}},
  };
  // Fetched once and read after every add, so the loop relies on addClip keeping this same limit
  // box object alive.
  const Korveth::Nexmora::Engine::tyLimitBox* limitBox = project_->getImpl()->state()->getActiveLimitBox();
  ASSERT_NE(limitBox, nullptr);
  // Clips of earlier cases stay in the project, so the newest node is at added - 1: the third case
  // finds three nodes and reads index 2.
  size_t added = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setVisible(c.visible);
    const QvUUID id = project_->addClip(lowerHalf(project_->getBoundingBox()), c.flag);
    ASSERT_FALSE(id.isNil());
    ++added;
    ASSERT_EQ(clipsOf(*project_)->getClipNodeCount(), added);
    const PointClipNode* node = clipsOf(*project_)->getClipNode(added - 1);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->getScanIds(), scanIds(c.expectedScans));
    // The node stores the opposite of the argument: flag false gives getClipOutside() true.
    EXPECT_EQ(node->getClipOutside(), !c.flag);
    ASSERT_FALSE(node->getSpatialFilters().empty());
    EXPECT_EQ(node->getSpatialFilters().back().id, id);
    // The limit box bounds the volume with its six face planes, in face order.
    const auto& limit = node->getSpatialFilters().back().limitBox;
    ASSERT_TRUE(limit);
    ASSERT_EQ(limit->getPlanes().size(), 6u);
    for (int f = 0; f < 6; ++f) {
      const auto& expected = limitBox->getFaceAt(f)->getPlane();
      const auto& got = limit->getPlanes()[size_t(f)];
      double e[4], g[4];
      expected.getCoefficients(e[0], e[1], e[2], e[3]);
      got.getCoefficients(g[0], g[1], g[2], g[3]);
      // Compared without a tolerance: the node's planes must carry the very coefficients of the
      // active limit box.
      for (int k = 0; k < 4; ++k) EXPECT_EQ(g[k], e[k]) << "face " << f << " coefficient " << k;
    }
  }
  EXPECT_TRUE(project_->getImpl()->state()->getIsProjectDirty());
}

TEST_F(QvProjectAddClipTest, NothingIsAddedWithoutAUsableFilterLimitBoxOrWriteAccess) {
  // With one clip already present, the later count check would notice a refused call that removes
  // a clip as well as one that adds one.
  ASSERT_FALSE(project_->addClip(lowerHalf(project_->getBoundingBox()), false).isNil());
  const size_t before = clipsOf(*project_)->getClipNodeCount();
  project_->getImpl()->state()->setIsProjectDirty(false);

  // The factory makes nothing of a sphere or of no filter.
  EXPECT_TRUE(project_->addClip(QvSharedPtr<QvSpatialFilter>(new QvSphereFilter(P3{1, 1, 1}, 2.0)), false).isNil());
  EXPECT_TRUE(project_->addClip(QvSharedPtr<QvSpatialFilter>(), false).isNil());
  // No active limit box.
  auto* state = project_->getImpl()->state();
  auto* limitBox = state->getActiveLimitBox();
  // The raw pointer is kept to put the same box back below, which presumes that the setter does
  // not destroy the box it replaces.
  state->setActiveLimitBox(nullptr);
  EXPECT_TRUE(project_->addClip(lowerHalf(project_->getBoundingBox()), false).isNil());
  state->setActiveLimitBox(limitBox);
  EXPECT_EQ(clipsOf(*project_)->getClipNodeCount(), before);
  EXPECT_FALSE(state->getIsProjectDirty());

  // A read-only project refuses.
  QvSharedPtr<QvProject> readOnly = open(qvp_, QV_FILE_ACCESS_READ_ONLY);
  ASSERT_TRUE(readOnly);
  EXPECT_TRUE(readOnly->addClip(lowerHalf(readOnly->getBoundingBox()), false).isNil());
  // The clip added through project_ was never saved, so this handle starts with none.
  EXPECT_EQ(clipsOf(*readOnly)->getClipNodeCount(), 0u);
}

TEST_F(QvProjectAddClipTest, AClipIsRemovedOnceByItsIdentifierAndClipsThePointsMeanwhile) {
  QvPointIteratorSettings visible;
  visible.setIsVisiblePointsOnly(true);
  // Makes a new iterator for each count, so the result reflects the clips of that moment. A null
  // iterator counts as 0, which the check for 120 then catches.
  const auto countVisible = [&] {
    uint64_t n = 0;
    QvSharedPtr<IQvPointIterator> it = project_->createPointIterator(visible);
    for (; it && !it->atEnd(); it->moveToNextPoint()) ++n;
    return n;
  };
  const uint64_t all = countVisible();
  ASSERT_EQ(all, 120u);
  // Flag false: the engine clips the points outside the lower half.
  const QvUUID id = project_->addClip(lowerHalf(project_->getBoundingBox()), false);
  ASSERT_FALSE(id.isNil());
  const uint64_t clipped = countVisible();
  EXPECT_LT(clipped, all);
  EXPECT_GT(clipped, 0u);

  project_->getImpl()->state()->setIsProjectDirty(false);
  EXPECT_EQ(project_->removeClip(id), QV_SUCCESS);
  EXPECT_TRUE(project_->getImpl()->state()->getIsProjectDirty());
  EXPECT_EQ(clipsOf(*project_)->getClipNodeCount(), 0u);
  EXPECT_EQ(countVisible(), all);
  // The identifier is spent after the first removal, so a repeat must not report success.
  EXPECT_NE(project_->removeClip(id), QV_SUCCESS);

  // The last and all clips; with none left they change nothing.
  ASSERT_FALSE(project_->addClip(lowerHalf(project_->getBoundingBox()), false).isNil());
  ASSERT_FALSE(project_->addClip(lowerHalf(project_->getBoundingBox()), true).isNil());
  EXPECT_EQ(project_->removeLastClip(), QV_SUCCESS);
  EXPECT_EQ(clipsOf(*project_)->getClipNodeCount(), 1u);
  EXPECT_EQ(project_->removeAllClips(), QV_SUCCESS);
  EXPECT_EQ(clipsOf(*project_)->getClipNodeCount(), 0u);
  project_->getImpl()->state()->setIsProjectDirty(false);
  // Unlike removeClip with a spent identifier, removing from an empty list counts as success and
  // leaves the project clean.
  EXPECT_EQ(project_->removeLastClip(), QV_SUCCESS);
  EXPECT_EQ(project_->removeAllClips(), QV_SUCCESS);
  EXPECT_FALSE(project_->getImpl()->state()->getIsProjectDirty());
}

}  // namespace
}  // namespace handletest
