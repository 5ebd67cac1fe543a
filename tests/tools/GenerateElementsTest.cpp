// The element generator refuses bad tables with a message naming the file,
// the element and the key, and generates nothing then.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/TestData.h"

namespace {

// A small schema of its own: three element names, one enum.
const char* kNames = R"([names]
test = ["Root", "Branch", "Leaf", { pattern = "item_{i}", from = 0, to = 2 }]
)";

// The attribute `kind` of Branch in kGood refers to this table by the name Kind, and its default
// of 1 is the number given here to ONE. The unknown enum case works by changing that reference to
// a name this table does not have.
const char* kEnums = R"([[enum]]
name = "Kind"
values = [["ONE", 1], ["TWO", 2]]
other = 1
)";

// The valid table from which nearly all the bad ones are made by a single edit, so its exact
// spelling matters: the error test searches it for literal pieces. Links between elements are
// stated on both sides, as a slot in Root and as `parents` in the child, and must agree. The
// repeat bounds are inclusive: from 0 to 2 gives item_0, item_1 and item_2, matching the pattern
// in kNames.
const char* kGood = R"(
[[element]]
name = "Root"
class = "CqvpRoot"
root = true
slots = [
  { element = "Branch", builder = true },
  { element = "Leaf", kind = "list" },
  { element = "item_{i}", group = "Choice", builder = true, repeat = { var = "i", from = 0, to = 2 } },
]
groups = [{ name = "Choice", index = "getChoiceIndex" }]

[[element]]
repeat = { var = "i", from = 0, to = 2 }
name = "item_{i}"
class = "CqvpItem_{i}"
parents = ["Root"]
hooks = { read = "onItemRead", members = ["int extra() const;"] }

[[element]]
name = "Branch"
class = "CqvpBranch"
parents = ["Root"]
attributes = [{ name = "kind", type = "enum", enum = "Kind", default = 1, write = "not_default" }]

[[element]]
name = "Leaf"
class = "CqvpLeaf"
parents = ["Root"]
attributes = [{ name = "x", type = "double", write = "nonzero" }]
omit = { fields = "defaults" }
)";

// Exit status and captured text of one generator run; the text is searched for the expected
// message and also printed when a check fails.
struct GeneratorRun {
  int status;
  std::string output;
};

// Writes the two shared tables and the given element table into the folder, then runs the
// generator on them with `out` below that folder as its target. The element table is named
// bad.toml even when it is valid, which is why the good run yields bad.h and bad.cpp and why the
// expected messages begin with "bad.toml:".
GeneratorRun generate(const qvtest::ScratchDir& dir, const std::string& table) {
  {
    // Each stream is a temporary that is destroyed at the end of its statement, so the three files
    // are flushed and closed before the script reads them.
    std::ofstream(dir / "element_names.toml") << kNames;
    std::ofstream(dir / "enums.toml") << kEnums;
    std::ofstream(dir / "bad.toml") << table;
  }
  const std::string script = std::string(QV_SOURCE_DIR) + "/tools/generate_elements.py";
  auto r = qvtest::runCommand(qvtest::python() + " '" + script + "' --out '" + (dir / "out").string() + "' '" +
                              (dir / "element_names.toml").string() + "' '" + (dir / "enums.toml").string() + "' '" +
                              (dir / "bad.toml").string() + "'");
  return {r.status, r.output};
}

}  // namespace

TEST(GenerateElements, GoodTablesGenerateAndARerunChangesNothing) {
  qvtest::ScratchDir dir;
  GeneratorRun run = generate(dir, kGood);
  // Stops the test here on failure, since the files read below exist only after a successful run.
  ASSERT_EQ(run.status, 0) << run.output;
  const auto header = dir / "out/document/schema/bad.h";
  ASSERT_TRUE(std::filesystem::exists(header));
  ASSERT_TRUE(std::filesystem::exists(dir / "out/document/CqvpParser.cpp"));
  std::ifstream in(header);
  // The extra parentheses around the first iterator keep this from being parsed as the declaration
  // of a function.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("class CqvpRoot final : public CxmlElement"), std::string::npos);
  EXPECT_NE(text.find("CqvpBranch* addBranch();"), std::string::npos) << "builder named after the child's class";
  // The slot of kind "list" becomes a CqvpSlotList, while a plain slot such as item_2 below is a
  // single pointer that starts out null.
  EXPECT_NE(text.find("CqvpSlotList<CqvpLeaf> Leaf;"), std::string::npos);
  // Numbered families, alternative groups with their index, hooks.
  EXPECT_NE(text.find("CqvpItem_2* item_2 = nullptr;"), std::string::npos);
  EXPECT_NE(text.find("int getChoiceIndex() const noexcept;"), std::string::npos);
  EXPECT_NE(text.find("int extra() const;"), std::string::npos);
  std::ifstream sourceIn(dir / "out/document/schema/bad.cpp");
  const std::string source((std::istreambuf_iterator<char>(sourceIn)), std::istreambuf_iterator<char>());
  // A group slot's builder and reader link only while the whole group is empty.
  EXPECT_NE(source.find("CqvpItem_1* CqvpRoot::addItem_1() { return cqvpAddChild<CqvpItem_1>(*this, item_1, item_0, "
                        "item_2); }"),
            std::string::npos);
  // The slot being linked comes first and the other members of its group follow: for item_1 these
  // are item_0 and item_2.
  EXPECT_NE(source.find("cqvpLinkRead(*this, parent, &CqvpRoot::item_1, typed, &CqvpRoot::item_0, &CqvpRoot::item_2);"),
            std::string::npos);
  EXPECT_NE(source.find("onItemRead(*this, *typed, parent);"), std::string::npos);
  // The reader function for an enum attribute carries the name of the enum table, here Kind.
  EXPECT_NE(source.find("{L\"kind\", &typed->kind, &cqvpEnumValueKind},"), std::string::npos);
  std::ifstream hooksIn(dir / "out/document/CqvpHooks.h");
  const std::string hooks((std::istreambuf_iterator<char>(hooksIn)), std::istreambuf_iterator<char>());
  EXPECT_NE(hooks.find("void onItemRead(CqvpParser& parser, CqvpItem_0& element, CxmlElement* parent);"),
            std::string::npos);
  // generate() writes the input tables again before the second run, so an unchanged time on the
  // header shows that the generator leaves an output with the same content alone even when its
  // inputs are newer.
  const auto before = std::filesystem::last_write_time(header);
  run = generate(dir, kGood);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(std::filesystem::last_write_time(header), before);
}

// Each case runs the generator on one faulty table and expects a failing status, the message
// somewhere in the output, and no output folder at all.
TEST(GenerateElements, TableErrorsFailWithFileElementAndKey) {
  struct Case {
    const char* what;
    std::string table;
    std::string message;
  };
  const std::string good = kGood;
  // Replaces only the first occurrence, so `from` must be long enough to hit the intended element
  // first. A piece that is not found fails the test and returns the table unchanged, because
  // replace() would throw at npos. EXPECT is needed here, as ASSERT cannot be used in a function
  // that returns a value.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    const auto at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? t : t.replace(at, from.size(), to);
  };
  // `parents = ["Root"]` occurs three times in kGood, so the cases that change it for Leaf also
  // match the start of the next line, where attribute x occurs only in Leaf. The duplicate element
  // has a class name of its own, CqvpLeaf2, so that only its element name clashes.
  const Case cases[] = {
      {"duplicate element name", good + "\n[[element]]\nname = \"Leaf\"\nclass = \"CqvpLeaf2\"\nparents = [\"Root\"]\n",
       "bad.toml: element \"Leaf\": name: duplicate element name"},
      {"duplicate class name", replaced("class = \"CqvpLeaf\"", "class = \"CqvpBranch\""),
       "bad.toml: element \"Leaf\": class: duplicate class name \"CqvpBranch\""},
      {"unknown type", replaced("type = \"double\"", "type = \"float\""),
       "bad.toml: element \"Leaf\": attributes.x.type: unknown type \"float\""},
      {"slot naming no element", replaced("element = \"Leaf\", kind", "element = \"Twig\", kind"),
       "bad.toml: element \"Root\": slots.Twig.element: names no element of the schema (\"Twig\")"},
      {"element name outside the document's names", replaced("name = \"Leaf\"", "name = \"Leaf \""),
       "bad.toml: element \"Leaf \": name: is not an element name of the project document"},
      {"unknown key", replaced("root = true", "root = true\nchildren = []"),
       "bad.toml: element \"Root\": children: unknown key \"children\""},
      {"write condition of another type", replaced("write = \"nonzero\"", "write = \"nonempty\""),
       "bad.toml: element \"Leaf\": attributes.x.write: \"nonempty\" does not apply to type double"},
      {"unknown write condition", replaced("write = \"nonzero\"", "write = \"sometimes\""),
       "bad.toml: element \"Leaf\": attributes.x.write: unknown write condition \"sometimes\""},
      {"default of the wrong kind", replaced("default = 1,", "default = \"one\","),
       "bad.toml: element \"Branch\": attributes.kind.default: an enum default must be a 32-bit unsigned integer"},
      {"unknown enum", replaced("enum = \"Kind\"", "enum = \"Sort\""),
       "bad.toml: element \"Branch\": attributes.kind.enum: unknown enum table \"Sort\""},
      {"parent without a slot",
       replaced("parents = [\"Root\"]\nattributes = [{ name = \"x\"",
                "parents = [\"Root\", \"Branch\"]\nattributes = [{ name = \"x\""),
       "bad.toml: element \"Leaf\": parents: parent \"Branch\" has no slot for this element"},
      {"readable slot its child does not link",
       replaced("parents = [\"Root\"]\nattributes = [{ name = \"x\"", "attributes = [{ name = \"x\""),
       "bad.toml: element \"Root\": slots.Leaf: element \"Leaf\" does not list \"Root\" among its parents"},
      {"omission naming a missing slot", replaced("omit = { fields = \"defaults\" }", "omit = { slots = [\"tform\"] }"),
       "bad.toml: element \"Leaf\": omit.slots: names no slot \"tform\""},
      {"group that does not exist", replaced("kind = \"list\" }", "kind = \"list\", group = \"G\" }"),
       "bad.toml: element \"Root\": slots.Leaf.group: unknown group \"G\""},
      {"member clash",
       replaced("{ name = \"x\", type = \"double\", write = \"nonzero\" }",
                "{ name = \"x\", type = \"double\" }, { name = \"y\", type = \"int\", field = \"x\" }"),
       "bad.toml: element \"Leaf\": attributes.y: member \"x\" of CqvpLeaf is declared twice"},
      {"not TOML", "[[element]\nname = ", "bad.toml: not valid TOML"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for every case, so that the check for `out` sees only what this run made.
    qvtest::ScratchDir dir;
    GeneratorRun run = generate(dir, c.table);
    EXPECT_EQ(run.status, 1) << run.output;
    // Python also exits with 1 on an uncaught exception, so it is the message that tells a refused
    // table from a script that broke down.
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "out")) << "nothing is generated from bad tables";
  }
}

// The project's tables pass the checks, and the sources the build compiled
// are exactly what a fresh run makes of them: generation is deterministic and
// nothing generated was edited or left stale.
TEST(GenerateElements, TheProjectTablesAreConsistent) {
  qvtest::ScratchDir dir;
  const std::string schema = std::string(QV_SOURCE_DIR) + "/document/schema";
  // The wildcard stands outside the quotes so that the shell expands it to the tables in the
  // folder, while the quoted part may contain spaces.
  auto r =
      qvtest::runCommand(qvtest::python() + " '" + std::string(QV_SOURCE_DIR) + "/tools/generate_elements.py' --out '" +
                         (dir / "fresh").string() + "' '" + schema + "'/*.toml");
  ASSERT_EQ(r.status, 0) << r.output;
  const std::filesystem::path built(QV_GENERATED_DIR);
  // Binary mode, so that the comparison is byte for byte, line ends included.
  auto slurp = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  int compared = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "fresh")) {
    if (!entry.is_regular_file()) continue;
    // The path below `fresh` is looked up unchanged below the build's folder, so both trees must
    // have the same layout.
    const auto relative = std::filesystem::relative(entry.path(), dir / "fresh");
    SCOPED_TRACE(relative.string());
    ASSERT_TRUE(std::filesystem::exists(built / relative)) << "the build compiled no such generated file";
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both files in full.
    EXPECT_TRUE(slurp(entry.path()) == slurp(built / relative)) << "the build's generated file differs";
    ++compared;
  }
  // Without this count an empty output folder would pass, as the loop would then compare nothing;
  // at least seven files are required.
  EXPECT_GT(compared, 6) << "the fresh run generated the per-table sources";
}
