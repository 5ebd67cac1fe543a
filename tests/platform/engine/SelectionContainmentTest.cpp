// Point containment of selections and operation trees against numpy on
// random points: one row per selection kind and modifier, trees of every
// operation flag, degenerate prisms and unusable octrees, and the delete
// tree's classify on global points under a non-trivial frame.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/engine/SelectionContainment.h"
#include "platform/engine/tyPointSelectionManager.h"
#include "SelectionTestSupport.h"

namespace {

using namespace seltest;

constexpr size_t kPoints = 100000;

// Made once, on first use, from the fixed seed of randomPoints, so the cases of a run share them
// and numpy gets the same values as the compiled trees.
const std::vector<V3>& points() {
  static const std::vector<V3> p = randomPoints(kPoints);
  return p;
}

// Compares a tree's containment with numpy's and answers how many points were inside.
size_t expectSameAsNumpy(const OperationTreeIntermNode& tree, const std::string& treeJson, const char* label) {
  // The two scan names are those that scanOf hands out below: A for the first 50,000 points, B for
  // the rest.
  const std::vector<uint8_t> expected = numpyInside("{\"scans\":[\"A\",\"B\"],\"tree\":" + treeJson + "}", points());
  EXPECT_EQ(expected.size(), kPoints) << label;
  // A checker that failed may return fewer bytes. Leaving early keeps expected[i] in range, and
  // the wrong size has already been reported.
  if (expected.size() != kPoints) return 0;
  const CompiledOperationTree compiled(tree);
  size_t mismatches = 0, inside = 0;
  for (size_t i = 0; i < kPoints; ++i) {
    const bool got = compiled.contains(points()[i], &scanOf(i, kPoints));
    // Mismatches are counted and reported once per case, not once per point.
    mismatches += got != (expected[i] != 0);
    inside += got;
  }
  EXPECT_EQ(mismatches, 0u) << label;
  return inside;
}

OperationTreeIntermNode leafOf(std::unique_ptr<SelectionNode> selection) {
  OperationTreeIntermNode leaf;
  leaf.selection = std::move(selection);
  return leaf;
}

using Builder = Built (*)();
struct KindRow {
  const char* name;
  Builder build;
};
// octree has parameters, even if all have defaults, so it does not fit Builder; the lambda calls
// it with depth 4, size 6 and 1,500 codes.
const KindRow kKinds[] = {{"rectangle", rectangle}, {"lasso", lasso},
                          {"plane", plane},         {"multi-plane", multiPlane},
                          {"sphere", spheres},      {"octree", [] { return octree(); }},
                          {"multi", multi}};

enum class Modifier { None, Inverted, LimitBox, TreeList, ClipInside, ClipOutside, All };
const std::pair<Modifier, const char*> kModifiers[] = {
    {Modifier::None, "plain"},         {Modifier::Inverted, "inverted"},      {Modifier::LimitBox, "limit box"},
    {Modifier::TreeList, "tree list"}, {Modifier::ClipInside, "clip inside"}, {Modifier::ClipOutside, "clip outside"},
    {Modifier::All, "all modifiers"}};

// Runs 49 cases, seven kinds by seven modifiers, each over the same 100,000 points.
TEST(SelectionContainment, EveryKindAndModifierMatchesNumpy) {
  for (const KindRow& kind : kKinds) {
    for (const auto& [modifier, modifierName] : kModifiers) {
      // A new record for each case: modifiers would otherwise pile up, and the node is moved into
      // the tree at the end.
      Built b = kind.build();
      SelectionNode& n = *b.node;
      if (modifier == Modifier::Inverted || modifier == Modifier::All) n.inverted = true;
      if (modifier == Modifier::LimitBox || modifier == Modifier::All) {
        n.limitBoxEnabled = true;
        n.limitBoxPlanes = limitPlanes();
      }
      if (modifier == Modifier::TreeList || modifier == Modifier::All) n.trees = {SimpleTreeNode{L"B"}};
      if (modifier == Modifier::ClipInside || modifier == Modifier::All) n.clipFilters = clipList(false);
      if (modifier == Modifier::ClipOutside) n.clipFilters = clipList(true);
      // Made after the modifiers are set, as the JSON has to show them, and before the node moves
      // into a tree that is gone after the call.
      const std::string json = "{\"leaf\":" + selectionJson(n, b.shape) + "}";
      const std::string label = std::string(kind.name) + ", " + modifierName;
      const size_t inside = expectSameAsNumpy(leafOf(std::move(b.node)), json, label.c_str());
      // Every row selects something and leaves something out.
      EXPECT_GT(inside, 0u) << label;
      EXPECT_LT(inside, kPoints) << label;
    }
  }
}

// Besides 0 to 3 the flags 7 and -4 are tried, so the compiled tree and numpy must also agree
// outside that range. The JSON is made before the children are moved away.
TEST(SelectionContainment, TreesOfEveryOperationFlagMatchNumpy) {
  for (int op : {0, 1, 2, 3, 7, -4}) {
    Built l = spheres(), r = multiPlane();
    OperationTreeIntermNode tree;
    tree.operation = op;
    const std::string json = "{\"op\":" + std::to_string(op) +
                             ",\"left\":{\"leaf\":" + selectionJson(*l.node, l.shape) +
                             "},\"right\":{\"leaf\":" + selectionJson(*r.node, r.shape) + "}}";
    tree.left = std::make_unique<OperationTreeIntermNode>(leafOf(std::move(l.node)));
    tree.right = std::make_unique<OperationTreeIntermNode>(leafOf(std::move(r.node)));
    const std::string label = "flag " + std::to_string(op);
    const size_t inside = expectSameAsNumpy(tree, json, label.c_str());
    EXPECT_GT(inside, 0u) << label;
  }
  // An inner node with an empty child and a leaf without a selection hold nothing there.
  Built l = lasso();
  OperationTreeIntermNode tree;
  tree.operation = 0;
  const std::string json =
      "{\"op\":0,\"left\":{\"leaf\":" + selectionJson(*l.node, l.shape) + "},\"right\":{\"empty\":true}}";
  tree.left = std::make_unique<OperationTreeIntermNode>(leafOf(std::move(l.node)));
  tree.right = std::make_unique<OperationTreeIntermNode>();
  expectSameAsNumpy(tree, json, "union with an empty node");
  EXPECT_FALSE(CompiledOperationTree(OperationTreeIntermNode()).contains({0, 0, 0}, &kScanA));
}

TEST(SelectionContainment, DegeneratePrismsAndUnusableOctreesHoldNothing) {
  // Two parallel sides: the corners are not finite.
  RectangleSelectionNode rect;
  for (auto& v : rect.volumes) {
    v.planes = {ZuGePlane(0, 0, 1, 1), ZuGePlane(0, 0, -1, -1), ZuGePlane(1, 0, 0, 1), ZuGePlane(1, 0, 0, -1),
                ZuGePlane(0, 1, 0, 0)};
    v.computeCornersFromPlanes();
    EXPECT_FALSE(v.cornersFinite());
  }
  // A prism whose five planes pass through its centroid (all corners equal).
  LassoSelectionNode flat;
  flat.volumes = {prism({0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0})};
  OctreeSelectionNode deep, badSize, nanSize;
  // Three octrees with the codes 0 to 3, each unusable in its own way: a depth of 2^32 - 1, a
  // negative size and a size that is not a number.
  deep.octree = std::make_unique<QvOctreeStructureVec>(QvMortonCodeHelper({-3, -3, -3}, 6, 4294967295u), 4294967295u,
                                                       std::vector<uint32_t>{0, 1, 2, 3});
  badSize.octree = std::make_unique<QvOctreeStructureVec>(QvMortonCodeHelper({-3, -3, -3}, -6, 3), 3,
                                                          std::vector<uint32_t>{0, 1, 2, 3});
  nanSize.octree = std::make_unique<QvOctreeStructureVec>(QvMortonCodeHelper({-3, -3, -3}, std::nan(""), 3), 3,
                                                          std::vector<uint32_t>{0, 1, 2, 3});
  const SelectionNode* nodes[] = {&rect, &flat, &deep, &badSize, &nanSize};
  for (const SelectionNode* n : nodes) {
    const CompiledSelection compiled(*n);
    size_t inside = 0;
    for (size_t i = 0; i < 2000; ++i) inside += compiled.contains(points()[i], &kScanA);
    EXPECT_EQ(inside, 0u) << static_cast<int>(n->kind());
  }
}

TEST(SelectionContainment, OctreeCellsMatchTheirBoxes) {
  const QvMortonCodeHelper helper({-3, -3, -3}, 6, 3);
  // Depth 3 over size 6 gives 8 cells a side, each 0.75 wide, and codes 0 to 511. Code 200 is 128
  // + 64 + 8, bits 7, 6 and 3, so i = 6, j = 4 and k = 0. The centre is used because rounding
  // cannot carry it into the next cell.
  for (uint32_t code : {0u, 1u, 2u, 4u, 63u, 200u, 511u}) {
    const QvBox box = helper.cellBox(code);
    uint32_t got = 0;
    ASSERT_TRUE(helper.cellCode(box.center(), got));
    EXPECT_EQ(got, code);
  }
  // Bit b of i, j, k lands at bits 3b, 3b + 1, 3b + 2.
  EXPECT_EQ(QvMortonCodeHelper::interleave(1, 0, 0), 1u);
  EXPECT_EQ(QvMortonCodeHelper::interleave(0, 1, 0), 2u);
  EXPECT_EQ(QvMortonCodeHelper::interleave(0, 0, 1), 4u);
  EXPECT_EQ(QvMortonCodeHelper::interleave(2, 0, 0), 8u);
  // 1023 is ten set bits, the most that three interleaved numbers can have within 32 bits, and 30
  // set bits come out.
  EXPECT_EQ(QvMortonCodeHelper::interleave(1023, 1023, 1023), (1u << 30) - 1u);
  // 512 is the first code past the 8 x 8 x 8 cells.
  EXPECT_TRUE(helper.cellBox(512).isEmpty());
}

TEST(SelectionContainment, ClassifyTakesGlobalPointsThroughTheFrame) {
  Built s = lasso();
  OperationTreeIntermNode tree = leafOf(std::move(s.node));
  Korveth::Nexmora::Foundation::QvRotationMatrix rotation;
  const double c = std::cos(0.7), si = std::sin(0.7);
  rotation.m[0][0] = c, rotation.m[0][1] = -si, rotation.m[1][0] = si, rotation.m[1][1] = c;
  // The frame takes the tree's own coordinates to global ones. Each point is tested as it is in
  // the plain tree and, moved by the frame, in imp, which has to account for the move.
  const QvTransform frame(rotation, {1000.5, -250.25, 40});
  const ImpOperationTree imp(tree, frame);
  const CompiledOperationTree world(tree);
  size_t inside = 0;
  for (size_t i = 0; i < 20000; ++i) {
    const V3& p = points()[i];
    const bool expected = world.contains(p, nullptr);
    // classify answers 0 for a point inside and 1 for one outside, the reverse of what contains
    // gives as a number.
    EXPECT_EQ(imp.classify(frame * p, nullptr, 0), expected ? 0 : 1);
    inside += expected;
  }
  EXPECT_GT(inside, 0u);
}

}  // namespace
