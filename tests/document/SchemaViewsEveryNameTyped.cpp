// Every element name the dispatcher knows (the name list of the tables,
// read here by Python's own TOML reader) creates an element of its own class,
// at the top level and under a parent, and a name in another letter case
// stays generic.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <typeinfo>

#include "support/TestData.h"
#include "tests/document/SchemaAnnotationsSupport.h"

namespace {

using namespace annotationtest;

std::vector<std::string> elementNames() {
  const std::string script = "import sys, tomllib\n"
                             "names = tomllib.load(open(sys.argv[1], 'rb'))['names']\n"
                             "for group in names.values():\n"
                             "    for n in group:\n"
                             "        if isinstance(n, dict):\n"
                             "            for i in range(n['from'], n['to'] + 1):\n"
                             "                print(n['pattern'].replace('{i}', str(i)))\n"
                             "        else:\n"
                             "            print(n)\n";
  qvtest::ScratchDir dir;
  const auto path = dir / "names.py";
  std::ofstream(path) << script;
  const std::string table = std::string(QV_SOURCE_DIR) + "/document/schema/element_names.toml";
  const auto run = qvtest::runCommand(qvtest::python() + " '" + path.string() + "' '" + table + "'");
  EXPECT_EQ(run.status, 0) << run.output;
  std::vector<std::string> names;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) names.push_back(line);
  return names;
}

TEST(SchemaViews, EveryElementNameIsTyped) {
  const std::vector<std::string> names = elementNames();
  ASSERT_EQ(names.size(), 392u);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 392u) << "names repeat";

  std::set<std::string> classes;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::wstring wide(name.begin(), name.end());
    EXPECT_NE(CqvpParser::findFactory(wide), nullptr);

    auto alone = readDocument("<" + name + "/>");
    const CxmlElement* root = alone->getRoot();
    ASSERT_NE(root, nullptr);
    EXPECT_NE(typeid(*root), typeid(CxmlElement)) << "generic at top level";
    EXPECT_EQ(root->getName(), wide);
    classes.insert(typeid(*root).name());

    auto nested = readDocument("<Unknown><" + name + " extra=\"1\"/></Unknown>");
    ASSERT_EQ(nested->getRoot()->getChildCount(), 1);
    const CxmlElement* child = nested->getRoot()->getChild(0);
    EXPECT_EQ(typeid(*child), typeid(*root)) << "another class under a parent";
    // The element writes itself back under its own name, the unknown attribute
    // last (or not at all when its omission rule holds).
    const std::string written = writeElement(*child);
    if (child->isDefault()) {
      EXPECT_EQ(written, "");
    } else {
      EXPECT_EQ(written.rfind("<" + name, 0), 0u) << written;
      EXPECT_NE(written.find(" extra=\"1\"/>"), std::string::npos) << written;
    }

    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper != name) {
      EXPECT_EQ(CqvpParser::findFactory(std::wstring(upper.begin(), upper.end())), nullptr);
    }
  }
  EXPECT_EQ(classes.size(), 392u) << "each name has a class of its own";
}

}  // namespace
