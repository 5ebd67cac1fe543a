// The memory of parsed trees: a read carves the tree from its document's
// blocks; elements taken out of a live tree can be moved, destroyed early or
// kept after their document went; refused block allocations fail the read;
// nothing leaks on any of these ways.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "document/CqvpDocument.h"
#include "document/CqvpElements.h"
#include "document/CqvpParser.h"
#include "document/CxmlArena.h"
#include "document/CxmlDocument.h"
#include "document/CxmlFormatter.h"
#include "document/CxmlParser.h"
#include "geometry/GeometryHooks.h"
#include "tests/document/FailingHooks.h"

namespace {

using documenttest::FailingHooks;

std::string written(const CxmlDocument& document) {
  std::ostringstream out;
  CxmlFormatter formatter(out);
  EXPECT_TRUE(formatter.formatDocument(document));
  return out.str();
}

// A generic document of `groups` groups of three items, with attributes and text.
std::string makeXml(int groups) {
  std::string xml = "<Root a=\"1\">";
  for (int g = 0; g < groups; ++g) {
    xml += "<Group n=\"" + std::to_string(g) + "\" label=\"group number " + std::to_string(g) + "\">";
    for (int i = 0; i < 3; ++i)
      xml += "<Item k=\"" + std::to_string(i) + "\" long=\"a value longer than a short string\">text of item " +
             std::to_string(i) + "</Item>";
    xml += "</Group>";
  }
  return xml + "</Root>";
}

// Routes the hooks through FailingHooks for the life of the scope.
struct CountedHooks {
  GeometryHooksTable saved = GeometryHooks;
  explicit CountedHooks(long refuse = -1) { FailingHooks::install(refuse); }
  ~CountedHooks() { GeometryHooks = saved; }
};

TEST(XmlArena, AReadTakesFewAllocationsForAWholeTree) {
  const std::string xml = makeXml(500);  // 2,001 elements, 4,001 attributes
  CountedHooks hooks;
  {
    CxmlDocument document;
    CxmlParser parser;
    ASSERT_TRUE(parser.parseMemory(xml, &document));
    ASSERT_EQ(document.getRoot()->getChildCount(), 500);
    // The blocks and the few pieces too large for them, not one per element.
    EXPECT_LT(FailingHooks::count, 200);
    ASSERT_NE(document.arena(), nullptr);
    EXPECT_GT(document.arena()->livePieces(), 6000u);
  }
  EXPECT_EQ(FailingHooks::live, 0);
}

// The identifier, node name and text values of measurement elements are
// carved from the document too: a long value is one more piece of the arena,
// and it stays readable and writable after the read.
TEST(XmlArena, MeasurementTextsAreCarvedFromTheDocument) {
  auto piecesOf = [](const std::string& guid, std::wstring* read) {
    const std::string xml = "<Korveth><Measurements><tyNote><NodeName Value=\"n\"/><GUID Value=\"" + guid +
                            "\"/><Text Value=\"t\"/></tyNote></Measurements></Korveth>";
    CqvpDocument document;
    CqvpParser parser;
    EXPECT_TRUE(parser.parseMemory(xml, &document));
    const CqvpKorveth* root = document.typedRoot;
    EXPECT_TRUE(root != nullptr && root->Measurements != nullptr && root->Measurements->tyNote.size() == 1);
    if (root == nullptr || root->Measurements == nullptr || root->Measurements->tyNote.empty()) return size_t{0};
    CqvpGUID* id = root->Measurements->tyNote.front()->GUID;
    EXPECT_NE(id, nullptr);
    if (id == nullptr) return size_t{0};
    *read = std::wstring(id->Value);
    const size_t pieces = document.arena()->livePieces();
    id->Value = std::wstring(200, L'x');  // set outside the read: from the heap, freed with the element
    EXPECT_EQ(id->Value.size(), 200u);
    return pieces;
  };
  std::wstring shortRead, longRead;
  const size_t shortPieces = piecesOf("g", &shortRead);
  const size_t longPieces = piecesOf("{0A1B2C3D-0000-4000-8000-000000000001}", &longRead);
  EXPECT_EQ(shortRead, L"g");
  EXPECT_EQ(longRead, L"{0A1B2C3D-0000-4000-8000-000000000001}");
  EXPECT_EQ(longPieces, shortPieces + 1);
}

TEST(XmlArena, ElementsTakenOutOfALiveTreeMoveOrGoEarly) {
  CountedHooks hooks;
  {
    CxmlDocument first, second;
    CxmlParser parser;
    ASSERT_TRUE(parser.parseMemory(makeXml(3), &first));
    ASSERT_TRUE(parser.parseMemory("<Other><Slot/></Other>", &second));
    CxmlElement* root = first.getRoot();
    const size_t before = first.arena()->livePieces();

    // Taken out and destroyed while its document lives: its pieces are
    // released (the arena counts them back).
    EXPECT_EQ(root->takeChild(3), nullptr);
    EXPECT_EQ(root->takeChild(-1), nullptr);
    delete root->takeChild(2);
    EXPECT_EQ(root->getChildCount(), 2);
    EXPECT_LT(first.arena()->livePieces(), before);

    // Taken out and put back elsewhere in the same tree: written there.
    CxmlElement* moved = root->takeChild(0);
    ASSERT_NE(moved, nullptr);
    ASSERT_TRUE(root->getChild(0)->addChild(moved));
    ASSERT_EQ(root->getChildCount(), 1);
    ASSERT_EQ(root->getChild(0)->getChildCount(), 4);
    EXPECT_EQ(root->getChild(0)->getChild(3), moved);
    const std::string text = written(first);
    EXPECT_LT(text.find("<Group n=\"1\""), text.find("<Group n=\"0\""));
    EXPECT_EQ(text.find("<Group n=\"2\""), std::string::npos);

    // Taken out of one document and appended in another.
    CxmlElement* item = moved->takeChild(0);
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(second.getRoot()->getChild(0)->addChild(item));
    EXPECT_EQ(moved->getChildCount(), 2);
    EXPECT_NE(written(second).find("text of item 0"), std::string::npos);
  }
  EXPECT_EQ(FailingHooks::live, 0);
}

TEST(XmlArena, ElementsKeptAfterTheirDocumentWentStayWhole) {
  CountedHooks hooks;
  std::unique_ptr<CxmlElement> kept;
  long liveWithDocument = 0;
  {
    auto document = std::make_unique<CqvpDocument>();
    CqvpParser parser;
    ASSERT_TRUE(parser.parseMemory(makeXml(40), document.get()));
    kept.reset(document->getRoot()->takeChild(7));
    ASSERT_NE(kept, nullptr);
    liveWithDocument = FailingHooks::live;
    document.reset();
  }
  // The blocks stay for the element that still lives in them: memory the
  // heap hands out now (where freed blocks would be reused) leaves it whole.
  EXPECT_GT(FailingHooks::live, 0);
  EXPECT_LT(FailingHooks::live, liveWithDocument);
  std::vector<std::unique_ptr<char[]>> scribbles;
  for (size_t bytes = size_t{8} << 10; bytes <= (size_t{256} << 10); bytes *= 2)
    for (int i = 0; i < 4; ++i) {
      scribbles.emplace_back(new char[bytes]);
      std::memset(scribbles.back().get(), 0x5a, bytes);
    }
  ASSERT_EQ(kept->getChildCount(), 3);
  EXPECT_EQ(kept->getName(), L"Group");
  EXPECT_EQ(kept->getAttribute(1)->getValue(), L"group number 7");
  EXPECT_EQ(kept->getChild(2)->getText(), L"text of item 2");
  // Still usable in a new tree, and released with it.
  {
    CxmlDocument other;
    ASSERT_TRUE(other.setRoot(kept.release()));
    other.getRoot()->addAttribute(L"moved", L"yes");
    const std::string text = written(other);
    EXPECT_NE(text.find("moved=\"yes\""), std::string::npos) << text;
    EXPECT_NE(text.find("text of item 2"), std::string::npos) << text;
  }
  EXPECT_EQ(FailingHooks::live, 0);
}

// Refuses every allocation of at least `bytes` bytes: the arena's blocks.
struct LargeRefusingHooks {
  static inline size_t bytes = 0;
  static void* allocate(size_t n) { return n >= bytes ? nullptr : FailingHooks::allocate(n); }
};

TEST(XmlArena, RefusedBlocksFailTheReadAndLeakNothing) {
  const std::string xml = makeXml(200);
  for (size_t refused : {size_t{8} << 10, size_t{16} << 10, size_t{64} << 10}) {
    CountedHooks hooks;
    LargeRefusingHooks::bytes = refused;
    GeometryHooks.allocate = &LargeRefusingHooks::allocate;
    GeometryHooks.allocateArray = &LargeRefusingHooks::allocate;
    {
      CqvpDocument document;
      CqvpParser parser;
      EXPECT_FALSE(parser.parseMemory(xml, &document)) << refused;
      EXPECT_EQ(parser.getStatus(), CxmlParseStatus::OutOfMemory) << refused;
    }
    EXPECT_EQ(FailingHooks::live, 0) << refused;
  }
  // Without an arena (its record refused) the read still works, piece by
  // piece from the hooks.
  CountedHooks hooks(1);
  {
    CxmlDocument document;
    CxmlParser parser;
    ASSERT_TRUE(parser.parseMemory(xml, &document));
    EXPECT_EQ(document.getRoot()->getChildCount(), 200);
    EXPECT_GT(FailingHooks::count, 1000);
  }
  EXPECT_EQ(FailingHooks::live, 0);
}

}  // namespace
