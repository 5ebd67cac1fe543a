// Operation trees as deep as a document may nest (one element per level up
// to the reader's bound): copied, evaluated, written and destroyed on a small
// stack and on TBB worker threads without overflowing.
#include <gtest/gtest.h>

#include <functional>
#include <tbb/parallel_for.h>

#include "document/CqvpElements.h"
#include "document/XmlTestSupport.h"
#include "platform/engine/SelectionContainment.h"
#include "platform/engine/SelectionWriters.h"
#include "platform/engine/tyPointSelectionManager.h"
#include "SelectionTestSupport.h"

namespace {

using namespace seltest;

constexpr int kDepth = 1000;

// A chain `depth` levels deep, alternating which side continues; each level
// adds a sphere leaf on the other side, combined by union. Its points are
// those of any of the spheres.
std::unique_ptr<OperationTreeIntermNode> chain(int depth) {
  auto root = std::make_unique<OperationTreeIntermNode>();
  OperationTreeIntermNode* node = root.get();
  for (int level = 0; level < depth; ++level) {
    node->operation = 0;
    auto leaf = std::make_unique<OperationTreeIntermNode>();
    auto sphere = std::make_unique<SphereSelectionNode>();
    sphere->spheres = {{{static_cast<double>(level), 0, 0}, 0.25}};
    leaf->selection = std::move(sphere);
    auto next = std::make_unique<OperationTreeIntermNode>();
    OperationTreeIntermNode* nextRaw = next.get();
    if (level % 2) {
      node->left = std::move(leaf);
      node->right = std::move(next);
    } else {
      node->left = std::move(next);
      node->right = std::move(leaf);
    }
    node = nextRaw;
  }
  return root;
}

TEST(OperationTreeDepth, DeepTreesCopyEvaluateWriteAndDestroyOnSmallStacks) {
  xmltest::runOnSmallStack([] {
    auto tree = chain(kDepth);
    const OperationTreeIntermNode copy(*tree);
    EXPECT_FALSE(copy.holdsNoSelection());
    const CompiledOperationTree compiled(copy);
    EXPECT_TRUE(compiled.contains({999, 0, 0}, nullptr));
    EXPECT_TRUE(compiled.contains({500.1, 0, 0}, nullptr));
    EXPECT_FALSE(compiled.contains({500.5, 0, 0}, nullptr));
    CqvpRootNode root;
    writeOperationTree(copy, root);
    int levels = 0;
    for (const CxmlElement* e = &root; e != nullptr; ++levels) {
      const CxmlElement* next = nullptr;
      for (const CxmlElement* child : e->getChildren())
        if (child->getName() == L"LeftChildNode" || child->getName() == L"RightChildNode")
          if (child->getChildCount() > 1) next = child;
      e = next;
    }
    EXPECT_EQ(levels, kDepth);
  });
}

TEST(OperationTreeDepth, TbbWorkersShareOneClassifierTree) {
  auto tree = chain(1000);
  const ImpOperationTree imp(*tree);
  std::atomic<int> wrong{0};
  tbb::parallel_for(0, 4000, [&](int i) {
    const double x = (i % 1000) + ((i / 1000) % 2 ? 0.1 : 0.5);
    const bool expected = (i / 1000) % 2 == 1;
    if ((imp.classify({x, 0, 0}, nullptr, 0) == 0) != expected) ++wrong;
    auto copy = std::make_unique<OperationTreeIntermNode>(*tree);  // copied and destroyed on a worker
  });
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
