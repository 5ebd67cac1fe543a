/*
 * Checks the exact text that the load and save passes leave in a project file. Most tests write
 * one sample document to a scratch directory, run a pass on it in place and search the file read
 * back. Loading derives upper-case colour and coordinate attributes from lower-case ones, and
 * saving goes the other way. The remaining cases cover input that cannot be normalised, where the
 * file must keep its bytes, and a process locale with a decimal comma.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "package/ProjectXmlNormalizer.h"
#include "platform/common/QvUtf8.h"
#include "support/CommaLocale.h"
#include "support/Files.h"
#include "support/TestData.h"

using namespace Korveth::Nexmora::Data;
namespace fs = std::filesystem;

namespace {
using qvtest::readFile;
using qvtest::writeFile;
std::wstring w(const fs::path& p) { return Korveth::Nexmora::Foundation::fromUtf8(p.string()); }

// One document serves both directions: the three Color elements have only lower case, only upper
// case and nothing, and so do Eye, Center and Up.
const char* kDocument =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Korveth Version=\"1.0\"><Nodes>"
    "<VoxelTreeRunTime><Color r=\"0.5\" g=\"0.25\" b=\"1\"/></VoxelTreeRunTime>"
    "<VoxelTreeRunTime><Color R=\"0.75\"/></VoxelTreeRunTime>"
    "<VoxelTreeRunTime><Color/></VoxelTreeRunTime>"
    "</Nodes>"
    "<ViewStates><ViewState><Camera><Eye x=\"1\" y=\"2\" z=\"3\"/><Center X=\"4\" Y=\"5\" Z=\"6\"/><Up/></Camera></ViewState></ViewStates>"
    "<Note Text=\"a -- b -- -- c\" Multi=\"line&#10;two&#9;tab\">x -- y</Note>"
    "</Korveth>\n";
}  // namespace

TEST(ProjectXmlNormalizer, LoadPassCopiesLowerToUpperAndReprints) {
  qvtest::ScratchDir dir;
  fs::path file = dir / "doc.xml";
  writeFile(file, kDocument);
  ASSERT_EQ(normalizeProjectXmlForLoad(w(file)), 0);
  std::string text = readFile(file);
  EXPECT_NE(text.find("<Color r=\"0.5\" g=\"0.25\" b=\"1\" R=\"5.00000000000000000000e-01\" "
                      "G=\"2.50000000000000000000e-01\" B=\"1.00000000000000000000e+00\"/>"),
            std::string::npos)
      << text;
  // Without a lower-case value there is nothing to copy, and loading adds no defaults, so this
  // element stays as it was.
  EXPECT_NE(text.find("<Color R=\"0.75\"/>"), std::string::npos);
  EXPECT_NE(text.find("<Eye x=\"1\" y=\"2\" z=\"3\" X=\"1.00000000000000000000e+00\""), std::string::npos);
  // One tab per depth level, CR LF line ends, " -- " folded.
  EXPECT_NE(text.find("\r\n\t<Nodes>\r\n\t\t<VoxelTreeRunTime>\r\n\t\t\t<Color"), std::string::npos) << text;
  EXPECT_EQ(text.find("\n\n"), std::string::npos);
  for (size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1)) ASSERT_EQ(text[i - 1], '\r');
  // Each match uses up its closing space. In "b -- -- c" the first " -- " becomes " ; ", and the
  // second "--" then has no space of its own before it and stays.
  EXPECT_NE(text.find("Text=\"a ; b ; -- c\""), std::string::npos) << text;
  EXPECT_NE(text.find("x ; y"), std::string::npos);
  // Line feeds and tabs inside attribute values survive as character references.
  EXPECT_NE(text.find("Multi=\"line&#10;two&#9;tab\""), std::string::npos) << text;
  auto lint = qvtest::runCommand("xmllint --noout " + file.string());
  EXPECT_EQ(lint.status, 0) << lint.output;
}

TEST(ProjectXmlNormalizer, SavePassCopiesUpperToLowerWithZeroDefaults) {
  qvtest::ScratchDir dir;
  fs::path file = dir / "doc.xml";
  writeFile(file, kDocument);
  ASSERT_TRUE(normalizeProjectXmlForSave(w(file)));
  std::string text = readFile(file);
  const std::string zero = "0.00000000000000000000e+00";
  // Only R is present, so r gets 0.75 and the missing G and B give g and b of zero.
  EXPECT_NE(text.find("<Color R=\"0.75\" r=\"7.50000000000000000000e-01\" g=\"" + zero + "\" b=\"" + zero + "\"/>"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<Color r=\"" + zero + "\" g=\"" + zero + "\" b=\"" + zero + "\"/>"), std::string::npos);
  // The existing lower-case values are replaced in place from the missing upper case.
  EXPECT_NE(text.find("<Color r=\"" + zero + "\" g=\"" + zero + "\" b=\"" + zero + "\"/>"), std::string::npos);
  EXPECT_NE(text.find("<Center X=\"4\" Y=\"5\" Z=\"6\" x=\"4.00000000000000000000e+00\""), std::string::npos);
}

TEST(ProjectXmlNormalizer, BrokenFilesStayUntouched) {
  qvtest::ScratchDir dir;
  fs::path file = dir / "bad.xml";
  const std::string broken = "<Korveth><Nodes></Korveth>";
  writeFile(file, broken);
  EXPECT_NE(normalizeProjectXmlForLoad(w(file)), 0);
  // Saving returns true even for a document that does not parse, unlike loading, so the unchanged
  // bytes are the real check here.
  EXPECT_TRUE(normalizeProjectXmlForSave(w(file)));
  EXPECT_EQ(readFile(file), broken);
  int missing = normalizeProjectXmlForLoad(w(dir / "none.xml"));
  EXPECT_NE(missing, 0);
  // A missing file must stay distinguishable from nesting that is too deep, which the last case
  // expects as 18.
  EXPECT_NE(missing, 18);
  // Deeper than the normaliser's nesting limit: reported as such, file kept.
  std::string deep;
  // The 150 levels are balanced, so depth is the only reason to refuse this document.
  for (int i = 0; i < 150; ++i) deep += "<a>";
  for (int i = 0; i < 150; ++i) deep += "</a>";
  writeFile(file, deep);
  EXPECT_EQ(normalizeProjectXmlForLoad(w(file)), 18);
  EXPECT_EQ(readFile(file), deep);
}

TEST(ProjectXmlNormalizer, NumbersIgnoreTheProcessLocale) {
  qvtest::ScratchDir dir;
  fs::path file = dir / "doc.xml";
  writeFile(file, kDocument);
  {
    // The inner block keeps the locale object to the pass itself. C number functions that follow
    // such a locale would stop reading 0.5 at the point and print a comma.
    qvtest::CommaDecimalLocale locale;
    QV_EXPECT_GERMAN_C_LOCALE(locale);
    ASSERT_EQ(normalizeProjectXmlForLoad(w(file)), 0);
  }
  EXPECT_NE(readFile(file).find("R=\"5.00000000000000000000e-01\""), std::string::npos);
}
