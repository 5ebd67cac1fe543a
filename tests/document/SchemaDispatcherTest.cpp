// The element dispatcher of the project-document reader, the reader-factory
// rules every class shares, and the enum text tables.
#include <gtest/gtest.h>

#include <cwctype>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "document/CqvpDocument.h"
#include "document/CqvpElements.h"
#include "document/CqvpParser.h"
#include "document/SchemaShotsSupport.h"
#include "platform/common/QvUtf8.h"
#include "support/TestData.h"

using Korveth::Nexmora::Foundation::fromUtf8;
using Korveth::Nexmora::Foundation::toUtf8;
using schematest::childAs;
using schematest::readDocument;
using schematest::writeDocument;
using schematest::writeElement;

namespace {

struct KnownName {
  std::wstring name;
  bool hasClass = false;
};

// Every element name of the project document and whether a table gives it a
// class, as the tables themselves say (read with Python's TOML reader).
std::vector<KnownName> knownNames() {
  const std::string script =
      "import glob,tomllib,os\n"
      "d=os.path.join(os.environ['QV_SRC'],'document','schema')\n"
      "names=[];defined=set()\n"
      "for f in sorted(glob.glob(os.path.join(d,'*.toml'))):\n"
      "  t=tomllib.load(open(f,'rb'))\n"
      "  for lst in t.get('names',{}).values():\n"
      "    for it in lst:\n"
      "      names+= [it] if isinstance(it,str) else [it['pattern'].replace('{i}',str(i)) for i in range(it['from'],it['to']+1)]\n"
      "  for e in t.get('element',[]):\n"
      "    r=e.get('repeat')\n"
      "    defined.update([e['name'].replace('{'+r.get('var','i')+'}',str(i)) for i in range(r['from'],r['to']+1)] if r else [e['name']])\n"
      "for n in names: print(n+'\\t'+('1' if n in defined else '0'))\n";
  qvtest::ScratchDir scratch;
  {
    std::ofstream out(scratch / "names.py");
    out << script;
  }
  auto result = qvtest::runCommand("QV_SRC='" + std::string(QV_SOURCE_DIR) + "' " + qvtest::python() + " '" +
                                   (scratch / "names.py").string() + "'");
  EXPECT_EQ(result.status, 0) << result.output;
  std::vector<KnownName> names;
  std::istringstream lines(result.output);
  std::string line;
  while (std::getline(lines, line)) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    names.push_back({fromUtf8(line.substr(0, tab)), line.substr(tab + 1) == "1"});
  }
  return names;
}

std::string doc(const std::string& body) { return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + body; }

}  // namespace

TEST(SchemaDispatcher, EveryElementNameDispatchesToItsClassOrStaysGeneric) {
  const std::vector<KnownName> names = knownNames();
  ASSERT_EQ(names.size(), 392u);
  std::set<std::wstring> all;
  for (const KnownName& n : names) all.insert(n.name);
  ASSERT_EQ(all.size(), 392u);

  CqvpParser parser;
  CxmlElement parent(L"SomeParent");
  int typed = 0;
  for (const KnownName& n : names) {
    SCOPED_TRACE(toUtf8(n.name));
    EXPECT_EQ(CqvpParser::findFactory(n.name) != nullptr, n.hasClass);
    auto* parsed = new CxmlElement(n.name);
    ASSERT_NE(parsed->addAttribute(L"unknownAttribute", L"v"), nullptr);
    CxmlElement* kept = parser.createElement(parsed, &parent);
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(parent.getChild(parent.getChildCount() - 1), kept);
    EXPECT_EQ(kept->getName(), n.name);
    ASSERT_EQ(kept->getAttributeCount(), 1);
    EXPECT_EQ(kept->getAttribute(0)->getValue(), L"v");
    if (n.hasClass) {
      ++typed;
      EXPECT_NE(kept, parsed);
      EXPECT_NE(typeid(*kept), typeid(CxmlElement));
      delete parsed;  // the reader's part: the parsed element is not kept
    } else {
      EXPECT_EQ(kept, parsed);
    }
  }
  RecordProperty("typed_names", typed);

  // Another letter case, a space before or after, a prefix or suffix: no match.
  for (const KnownName& n : names) {
    std::wstring upper = n.name, lower = n.name;
    for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));
    for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
    for (const std::wstring& variant :
         {n.name + L" ", L" " + n.name, upper, lower, n.name.substr(0, n.name.size() - 1), n.name + L"x"}) {
      if (all.count(variant) != 0) continue;
      EXPECT_EQ(CqvpParser::findFactory(variant), nullptr) << toUtf8(variant);
    }
  }
  EXPECT_EQ(CqvpParser::findFactory(L""), nullptr);
}

TEST(SchemaDispatcher, VariantNamesStayGenericElementsWithEverything) {
  auto document = readDocument(doc(
      "<Korveth><projectid UUID=\"{x}\"/><PROJECTID UUID=\"{y}\"/><ProjectIdX UUID=\"{z}\"><T x=\"0\"/></ProjectIdX>"
      "</Korveth>"));
  ASSERT_NE(document->typedRoot, nullptr);
  EXPECT_EQ(document->typedRoot->ProjectId, nullptr);
  for (int i = 0; i < 3; ++i) {
    const CxmlElement& child = *document->typedRoot->getChild(i);
    EXPECT_EQ(typeid(child), typeid(CxmlElement));
  }
  // The generic element keeps its typed child "T", which is left out by its
  // own rule (all zero): the element is written as an empty pair of tags.
  EXPECT_EQ(writeElement(*document->typedRoot), "<Korveth Version=\"1.0\">\n"
                                                "\t<projectid UUID=\"{x}\"/>\n"
                                                "\t<PROJECTID UUID=\"{y}\"/>\n"
                                                "\t<ProjectIdX UUID=\"{z}\">\n"
                                                "\t</ProjectIdX>\n"
                                                "</Korveth>\n");
  // The same element name under a typed root is typed and linked.
  auto linked = readDocument(doc("<Korveth><ProjectId UUID=\"{x}\"/></Korveth>"));
  ASSERT_NE(linked->typedRoot, nullptr);
  ASSERT_NE(linked->typedRoot->ProjectId, nullptr);
  EXPECT_EQ(linked->typedRoot->ProjectId->UUID, L"{x}");
}

TEST(SchemaDispatcher, TopLevelElementsAndTheTypedRoot) {
  // Another class at top level becomes the root; the typed root stays null.
  auto document = readDocument(
      doc("<ProjectMetaData MajorVersion=\"4\"><SaveInformation Count=\"2\"/><Korveth/></ProjectMetaData>"));
  ASSERT_NE(document->getRoot(), nullptr);
  EXPECT_EQ(document->typedRoot, nullptr);
  auto* metadata = dynamic_cast<CqvpProjectMetaData*>(document->getRoot());
  ASSERT_NE(metadata, nullptr);
  EXPECT_EQ(metadata->MajorVersion, 4);
  ASSERT_EQ(metadata->SaveInformation.size(), 1u);
  EXPECT_EQ(metadata->SaveInformation[0]->Count, 2);
  // "Korveth" under a parent is a typed element, but not the document's root.
  EXPECT_NE(childAs<CqvpKorveth>(*metadata, 1), nullptr);

  // Once a root exists, a factory refuses a second top-level element, and so
  // does the generic fallback.
  CqvpParser parser;
  CqvpDocument target;
  ASSERT_TRUE(parser.parseMemory(doc("<Korveth/>"), &target));
  ASSERT_NE(target.typedRoot, nullptr);
  for (const wchar_t* name : {L"Korveth", L"ProjectMetaData", L"color_00", L"NotAnElement"}) {
    std::unique_ptr<CxmlElement> parsed(new CxmlElement(name));
    EXPECT_EQ(parser.createElement(parsed.get(), nullptr), nullptr);
  }
  EXPECT_EQ(target.getRoot(), target.typedRoot);
  EXPECT_EQ(target.typedRoot->getChildCount(), 0);
}

TEST(SchemaDispatcher, TwoChildrenForOneSingleSlot) {
  auto document =
      readDocument(doc("<Korveth><ProjectId UUID=\"{first}\"/><ProjectId UUID=\"{second}\"/>"
                       "<ProjectMetaData MajorVersion=\"2\"/><ProjectMetaData MajorVersion=\"3\"/></Korveth>"));
  CqvpKorveth* root = document->typedRoot;
  ASSERT_NE(root, nullptr);
  ASSERT_NE(root->ProjectId, nullptr);
  EXPECT_EQ(root->ProjectId->UUID, L"{first}");
  ASSERT_NE(root->ProjectMetaData, nullptr);
  EXPECT_EQ(root->ProjectMetaData->MajorVersion, 2);
  const std::string written = writeDocument(*document);
  EXPECT_NE(written.find("<ProjectId UUID=\"{first}\"/>\n\t<ProjectId UUID=\"{second}\"/>"), std::string::npos);
  EXPECT_NE(written.find("MajorVersion=\"3\""), std::string::npos);
}

TEST(SchemaDispatcher, EnumAttributesReadAndWriteThroughTheirTables) {
  // "type" of "ShotInfo": exact and case-sensitive; unknown text reads as 1,
  // and 1 is not written.
  struct ShotCase {
    const char* type;
    std::uint32_t value;
    const char* written;  // the "type" attribute as written, or "" when absent
  };
  const ShotCase shots[] = {
      {"STRUCTURED", 1, ""},   {"structured", 1, ""},    {"UNSTRUCTURED", 2, " type=\"UNSTRUCTURED\""},
      {"Unstructured", 1, ""}, {"UNSTRUCTURED ", 1, ""}, {"", 1, ""},
  };
  for (const ShotCase& c : shots) {
    auto document = readDocument(
        doc(std::string("<Korveth><Project><ShotInfo id=\"{s}\" type=\"") + c.type + "\"/></Project></Korveth>"));
    ASSERT_NE(document->typedRoot, nullptr);
    ASSERT_NE(document->typedRoot->Project, nullptr);
    ASSERT_EQ(document->typedRoot->Project->ShotInfo.size(), 1u);
    CqvpShotInfo& shot = *document->typedRoot->Project->ShotInfo[0];
    EXPECT_EQ(shot.type, c.value) << c.type;
    const std::string written = writeElement(shot);
    const auto at = written.find(" type=");
    EXPECT_EQ(at == std::string::npos ? std::string() : written.substr(at, written.find('"', at + 7) - at + 1),
              c.written)
        << c.type;
  }

  // "type" of "Attachment" is always written; a value outside its table as
  // an empty text.
  CqvpAttachment attachment;
  attachment.type = 7;
  EXPECT_NE(writeElement(attachment).find(" type=\"\" "), std::string::npos) << writeElement(attachment);
  attachment.type = 3;
  EXPECT_NE(writeElement(attachment).find(" type=\"ATTACHMENT_TYPE_BINARY\" "), std::string::npos);
}
