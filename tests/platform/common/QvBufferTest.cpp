/*
 * Exercises a growable array through its growth, resizing, copying and moving. Strings reveal
 * elements that are lost or read after being freed, while Tracked counts constructions against
 * destructions through one static counter. That counter has to be reset before a test relies on
 * it.
 */
#include "platform/common/QvBuffer.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/common/QvString.h"

using Korveth::Nexmora::Foundation::QvBuffer;
using Korveth::Nexmora::Foundation::QvString;

namespace {

// Counts live objects so that every construction is matched by one destruction.
struct Tracked {
  static inline int live = 0;
  int value = 0;
  Tracked() noexcept { ++live; }
  explicit Tracked(int v) noexcept : value(v) { ++live; }
  Tracked(const Tracked& o) noexcept : value(o.value) { ++live; }
  Tracked(Tracked&& o) noexcept : value(o.value) {
    // The mark shows up in comparisons if a moved-from element is used by mistake. The source
    // still counts as live, since it too must be destroyed.
    o.value = -1;
    ++live;
  }
  Tracked& operator=(const Tracked&) = default;
  ~Tracked() { --live; }
  bool operator==(const Tracked& o) const { return value == o.value; }
};

TEST(QvBuffer, GrowsKeepingElementsInOrder) {
  QvBuffer<QvString> names;
  EXPECT_TRUE(names.isEmpty());
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(names.append(QvString(std::to_wstring(i))));
  ASSERT_EQ(names.size(), 1000u);
  EXPECT_GE(names.capacity(), 1000u);
  for (uint32_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i].str(), std::to_wstring(i));
  // Clearing destroys the elements but keeps the allocation for reuse.
  const uint32_t capacity = names.capacity();
  names.clear();
  EXPECT_EQ(names.size(), 0u);
  EXPECT_EQ(names.capacity(), capacity);
}

TEST(QvBuffer, ReserveResizeAndElementAccess) {
  QvBuffer<int> v;
  ASSERT_TRUE(v.reserve(10));
  EXPECT_EQ(v.capacity(), 10u);
  EXPECT_EQ(v.size(), 0u);
  ASSERT_TRUE(v.resize(5));
  for (int x : v) EXPECT_EQ(x, 0);  // value-initialised
  v[2] = 7;
  // Growing past the reserved 10 moves the old elements, then fills only positions 5 to 19 with 3.
  ASSERT_TRUE(v.resize(20, 3));
  EXPECT_EQ(v.size(), 20u);
  EXPECT_EQ(v[2], 7);
  EXPECT_EQ(v[19], 3);
  ASSERT_TRUE(v.resize(2));
  EXPECT_EQ(v.size(), 2u);
  EXPECT_EQ(v.back(), 0);
  v.removeLast();
  EXPECT_EQ(v.size(), 1u);
  EXPECT_TRUE(v.reserve(0));
}

TEST(QvBuffer, AppendAndFillMayReferToOwnElements) {
  QvBuffer<QvString> v;
  ASSERT_TRUE(v.append(QvString(L"a long enough string to live on the heap")));
  while (v.size() < v.capacity()) ASSERT_TRUE(v.append(v[0]));
  // The buffer is exactly full here, so this append has to grow. The new element must be built
  // before the old storage is released.
  ASSERT_TRUE(v.append(v[0]));  // reallocates while reading v[0]
  EXPECT_EQ(v.back(), v[0]);
  const uint32_t n = v.size();
  ASSERT_TRUE(v.resize(v.capacity() * 2, v[0]));  // reallocates while reading v[0]
  for (uint32_t i = n; i < v.size(); ++i) ASSERT_EQ(v[i], v[0]);
}

TEST(QvBuffer, CopyMoveAndDestructionMatch) {
  Tracked::live = 0;
  {
    QvBuffer<Tracked> a;
    for (int i = 0; i < 37; ++i) ASSERT_TRUE(a.emplace(i));
    QvBuffer<Tracked> b(a);
    EXPECT_TRUE(a == b);
    // The move takes over the storage, leaving the source with no capacity but still assignable,
    // as the next assignments to it show.
    QvBuffer<Tracked> c(std::move(a));
    EXPECT_TRUE(a.isEmpty());
    EXPECT_EQ(a.capacity(), 0u);
    EXPECT_TRUE(b == c);
    a = c;
    auto& same = a;
    a = same;  // self-assignment keeps the contents
    EXPECT_TRUE(a == c);
    b = std::move(c);
    EXPECT_EQ(b.size(), 37u);
    EXPECT_EQ(b[36].value, 36);
    ASSERT_TRUE(b.resize(3));
    // The 37 elements of a and the 3 left in b are all that may live; c gave its elements away and
    // the old ones of b must be gone.
    EXPECT_EQ(Tracked::live, 37 + 3);
    QvBuffer<Tracked> d{Tracked(1), Tracked(2)};
    EXPECT_EQ(d.size(), 2u);
    EXPECT_EQ(d[1].value, 2);
  }
  EXPECT_EQ(Tracked::live, 0);
}

}  // namespace
