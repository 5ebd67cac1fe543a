// The generic document tree: bounds, ownership, white-space folding, hooks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "document/CqvpDocument.h"
#include "document/CxmlDocument.h"
#include "document/CxmlElement.h"
#include "XmlTestSupport.h"

namespace {

using xmltest::toUtf8;

// Exercises the in-memory XML tree: index bounds, copying, ownership, refused allocations, text
// folding and element names. What addChild or setRoot accepts belongs to the tree from then on,
// and what they refuse stays with the test, which must free it. Counted and HookCounter keep their
// tallies in static members, so the tests that use them prepare that state before they build a
// tree and compare the totals only after the tree is gone.
void expectSubscriptError(const std::function<void()>& call) {
  try {
    call();
    ADD_FAILURE() << "no exception";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "invalid vector subscript");
  }
}

TEST(XmlTree, BoundsOfAttributesAndChildren) {
  CxmlElement e(L"e");
  e.addAttribute(L"a", L"1");
  e.addChild(new CxmlElement(L"c"));
  // With one attribute and one child, 0 is the sole valid index. -1 and 1 are the nearest misses
  // on either side, and the larger values show that distance makes no difference.
  for (int index : {-1, 1, 1000, -1000}) {
    expectSubscriptError([&] { e.getAttribute(index); });
    expectSubscriptError([&] { e.getChild(index); });
  }
  EXPECT_EQ(e.getAttribute(0)->getValue(), L"1");
  EXPECT_EQ(e.getChild(0)->getName(), L"c");
  CxmlElement empty(L"empty");
  expectSubscriptError([&] { empty.getAttribute(0); });
  expectSubscriptError([&] { empty.getChild(0); });
}

TEST(XmlTree, AttributesAreCopiesInOrder) {
  CxmlElement e(L"e");
  std::wstring name = L"first", value = L"v1";
  CxmlAttribute* a = e.addAttribute(name, value);
  // Changing both source strings after the call shows that the attribute holds its own characters
  // and no reference to the caller's strings.
  name = L"changed";
  value = L"changed";
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->getName(), L"first");
  EXPECT_EQ(a->getValue(), L"v1");
  // The copy carries the same name as the original and is still appended, so the tree itself
  // accepts duplicates. They are refused only on writing, with Status::DuplicateAttribute.
  CxmlAttribute* copy = e.addAttributeCopy(*a);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, a);
  e.addAttribute(L"third", L"");
  ASSERT_EQ(e.getAttributeCount(), 3);
  EXPECT_EQ(e.getAttribute(1)->getName(), L"first");
  EXPECT_EQ(e.getAttribute(2)->getName(), L"third");
  EXPECT_EQ(e.getAttribute(2)->getValue(), L"");
}

TEST(XmlTree, NullChildIsIgnored) {
  CxmlElement e(L"e");
  EXPECT_FALSE(e.addChild(nullptr));
  EXPECT_EQ(e.getChildCount(), 0);
  EXPECT_TRUE(e.addChild(new CxmlElement(L"c")));
  EXPECT_FALSE(e.addChild(nullptr));
  EXPECT_EQ(e.getChildCount(), 1);
}

TEST(XmlTree, SetRootOnlyOnce) {
  CxmlDocument document;
  EXPECT_EQ(document.getRoot(), nullptr);
  EXPECT_TRUE(document.getDtdName().empty());
  auto* first = new CxmlElement(L"first");
  EXPECT_TRUE(document.setRoot(first));
  // A refused root is not taken over, so the unique_ptr frees it. Had setRoot accepted it, both
  // owners would delete the same element.
  auto second = std::make_unique<CxmlElement>(L"second");
  EXPECT_FALSE(document.setRoot(second.get()));  // the caller keeps it
  EXPECT_EQ(document.getRoot(), first);
  EXPECT_FALSE(document.setRoot(nullptr));

  CqvpDocument project;
  EXPECT_EQ(project.typedRoot, nullptr);
  EXPECT_EQ(project.getRoot(), nullptr);
}

// Counts every construction and destruction of the elements of a tree.
struct Counted : CxmlElement {
  // Points at a map owned by the running test and must be set before the first Counted is built,
  // because constructor and destructor dereference it unchecked.
  static inline std::map<const CxmlElement*, int>* live = nullptr;
  explicit Counted(const wchar_t* name) : CxmlElement(name) { ++(*live)[this]; }
  ~Counted() override { --(*live)[this]; }
};

TEST(XmlTree, DestroyingTheDocumentDestroysEveryElementOnce) {
  std::map<const CxmlElement*, int> live;
  Counted::live = &live;
  {
    CxmlDocument document;
    auto* root = new Counted(L"root");
    document.setRoot(root);
    for (int i = 0; i < 5; ++i) {
      auto* child = new Counted(L"child");
      root->addChild(child);
      child->addAttribute(L"i", std::to_wstring(i));
      for (int j = 0; j < 3; ++j) child->addChild(new Counted(L"leaf"));
    }
  }
  // One root, 5 children and 5 * 3 leaves make 21. Entries stay in the map after destruction, and
  // no address is reused while all the elements are alive, so the size equals the number built.
  EXPECT_EQ(live.size(), 21u);
  // Construction adds one and destruction takes one away: a leaked element would leave 1 and a
  // second destruction -1.
  for (const auto& [element, count] : live) EXPECT_EQ(count, 0);
  // The map is local to this test, so the static pointer must not outlive it.
  Counted::live = nullptr;
}

// Allocation hooks that count and can refuse.
struct HookCounter {
  static inline long allocations = 0;
  static inline long releases = 0;
  static inline bool refuse = false;
  static void* allocate(size_t bytes) {
    // A refusal is not counted. Together with the releases that skip null, this keeps the two
    // totals comparable.
    if (refuse) return nullptr;
    ++allocations;
    return std::malloc(bytes);
  }
  static void releaseSized(void* p, size_t) {
    if (p != nullptr) ++releases;
    std::free(p);
  }
  static void release(void* p) {
    if (p != nullptr) ++releases;
    std::free(p);
  }
};

class XmlTreeHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    // GeometryHooks is global, so the table is saved before any entry is replaced. TearDown puts
    // it back even when an ASSERT leaves the test body early.
    saved_ = GeometryHooks;
    HookCounter::allocations = HookCounter::releases = 0;
    HookCounter::refuse = false;
    GeometryHooks.allocate = &HookCounter::allocate;
    GeometryHooks.allocateArray = &HookCounter::allocate;
    GeometryHooks.releaseSized = &HookCounter::releaseSized;
    GeometryHooks.release = &HookCounter::release;
  }
  void TearDown() override { GeometryHooks = saved_; }
  GeometryHooksTable saved_;
};

TEST_F(XmlTreeHooks, TreeAllocatesThroughTheHooksAndFreesEverything) {
  {
    CxmlDocument* document = new CxmlDocument;
    ASSERT_NE(document, nullptr);
    auto* root = new CxmlElement(L"root");
    ASSERT_NE(root, nullptr);
    document->setRoot(root);
    for (int i = 0; i < 10; ++i) {
      auto* c = new CxmlElement(L"c");
      ASSERT_NE(c, nullptr);
      root->addChild(c);
      c->addAttribute(L"a", L"b");
    }
    // 1 + 11 + 10 gives the lower bound of 22. How often the lists allocate is left open, so the
    // test asks for at least that many.
    EXPECT_GE(HookCounter::allocations, 22);  // document, 11 elements, 10 attributes, lists
    delete document;
  }
  EXPECT_EQ(HookCounter::allocations, HookCounter::releases);
}

TEST_F(XmlTreeHooks, FailedAllocationGivesNull) {
  CxmlElement parent(L"parent");
  HookCounter::refuse = true;
  // The new expression itself has to yield null here, without an exception and without running the
  // constructor.
  CxmlElement* e = new CxmlElement(L"e");
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(parent.addAttribute(L"a", L"b"), nullptr);
  EXPECT_EQ(parent.getAttributeCount(), 0);
  HookCounter::refuse = false;
  // A child list that cannot grow refuses the child and leaves it to the caller.
  auto* child = new CxmlElement(L"child");
  ASSERT_NE(child, nullptr);
  // Refusal starts only once the child exists, so the allocation that fails is the one inside
  // addChild.
  HookCounter::refuse = true;
  EXPECT_FALSE(parent.addChild(child));
  HookCounter::refuse = false;
  EXPECT_EQ(parent.getChildCount(), 0);
  delete child;
}

TEST(XmlTree, DeepTreeIsDestroyedWithoutRecursion) {
  // The document lives on the heap so that its whole destruction can run inside the lambda on the
  // small stack. The loop builds a single chain of 100001 elements by moving e down to each new
  // child.
  auto* document = new CxmlDocument;
  CxmlElement* e = new CxmlElement(L"level");
  document->setRoot(e);
  for (int i = 0; i < 100000; ++i) {
    auto* child = new CxmlElement(L"level");
    e->addChild(child);
    e->addAttribute(L"n", L"1");
    e = child;
  }
  // A destructor that recursed per level would overflow this small stack.
  xmltest::runOnSmallStack([&] { delete document; });
}

// appendText folding, with the cases of the folding rule.
TEST(XmlTree, AppendTextFoldsWhiteSpace) {
  // Longer than the 80 characters after which a separator becomes a line feed. A word is never
  // split, so all 100 characters stay on one line and the break comes at the next white space.
  const std::wstring hundred(100, L'x');
  struct Case {
    std::vector<std::wstring> chunks;
    std::wstring expected;
  } cases[] = {
      {{L"   "}, L""},
      {{L"  a \t\n b  "}, L"a b "},
      {{L"a ", L" b"}, L"a b"},
      {{hundred + L" y"}, hundred + L"\ny"},
      // Exactly 80 characters since the line began: the separator is a line feed.
      {{std::wstring(80, L'a') + L" b"}, std::wstring(80, L'a') + L"\nb"},
      {{L"a\rb"}, L"a\rb"},
      {{L"\r"}, L"\r"},
      {{L""}, L""},
      {{L"x", L"", L"y"}, L"xy"},
      {{L"\t\n lead"}, L"lead"},
      {{L"a\u00a0b"}, L"a\u00a0b"},  // no-break space is ordinary
      // The counter starts afresh in every chunk: 79 characters and a space,
      // then a new chunk of 90 characters keeps a space after them.
      {{std::wstring(79, L'a') + L" " + std::wstring(5, L'b') + L" c"}, std::wstring(79, L'a') + L" bbbbb\nc"},
      {{std::wstring(90, L'a'), L" " + std::wstring(90, L'b') + L" c"},
       std::wstring(90, L'a') + std::wstring(90, L'b') + L"\nc"},
  };
  for (const Case& c : cases) {
    CxmlElement e(L"e");
    for (const std::wstring& chunk : c.chunks) e.appendText(chunk);
    EXPECT_EQ(e.getText(), c.expected) << "first chunk [" << toUtf8(c.chunks[0]) << "]";
    // The folded result decides, not the input: three spaces fold to nothing, so the element has
    // no text.
    EXPECT_EQ(e.hasText(), !c.expected.empty());
  }
}

TEST(XmlTree, LongTextBreaksAtEveryEightiethColumn) {
  std::wstring chunk;
  // 300 characters in words of four letters. After 16 words a line holds 79 characters and gets a
  // space; after 17 it holds 84 and gets a line feed.
  for (int i = 0; i < 60; ++i) chunk += L"word ";
  CxmlElement e(L"e");
  e.appendText(chunk);
  // Each line holds white-space separated words until 80 characters are reached.
  size_t start = 0;
  int lines = 0;
  for (size_t at; (at = e.getText().find(L'\n', start)) != std::wstring::npos; start = at + 1) {
    EXPECT_GE(at - start, 80u);
    EXPECT_LT(at - start, 85u);
    ++lines;
  }
  // Three full lines take 51 of the 60 words. The last 9 fill only 45 columns, so no fourth break
  // follows.
  EXPECT_EQ(lines, 3);
}

TEST(XmlTree, FreshElementHasNoText) {
  CxmlElement e(L"e");
  EXPECT_FALSE(e.hasText());
  EXPECT_FALSE(e.isDefault());
  EXPECT_EQ(xmltest::writeElement(e), "<e/>\n");
}

}  // namespace

namespace {

// Names are shared copies while the pool has room and owned copies after;
// either way each element keeps its own name, also across threads.
TEST(XmlTree, NamesStayCorrectBeyondTheSharedPool) {
  const std::wstring longName(300, L'n');
  std::vector<std::unique_ptr<CxmlElement>> elements;
  // Each round brings two new names, 12000 in all. The elements stay alive so that the first names
  // can be checked after the last ones were added.
  for (int i = 0; i < 6000; ++i) {
    elements.push_back(std::make_unique<CxmlElement>(L"distinct_" + std::to_wstring(i)));
    elements.back()->addAttribute(L"attr_" + std::to_wstring(i), L"v");
  }
  elements.push_back(std::make_unique<CxmlElement>(longName));
  for (int i = 0; i < 6000; ++i) {
    EXPECT_EQ(elements[static_cast<size_t>(i)]->getName(), L"distinct_" + std::to_wstring(i));
    EXPECT_EQ(elements[static_cast<size_t>(i)]->getAttribute(0)->getName(), L"attr_" + std::to_wstring(i));
  }
  EXPECT_EQ(elements.back()->getName(), longName);
  EXPECT_EQ(CxmlElement(L"").getName(), L"");

  std::vector<std::thread> threads;
  // The threads only count mismatches, and the single assertion runs after they have been joined.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // 7 and 300 share no factor, so every thread goes through all 300 names, shifted by t.
        // Thread 1 starts with shared_1, which thread 0 reaches at i = 43, since 301 % 300 is 1.
        const std::wstring name = L"shared_" + std::to_wstring((i * 7 + t) % 300);
        CxmlElement e(name);
        if (e.getName() != name) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
