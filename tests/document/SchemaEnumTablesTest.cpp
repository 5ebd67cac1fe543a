// The enum text tables of the generated code against the [[enum]] tables of
// the schema, read independently (by Python's TOML reader): every text reads
// as its number and every number writes as its text; any other text (another
// case, surrounding space, the number's digits, nothing) reads as the table's
// fallback; a number outside the table writes an empty text. The named
// converters of the element classes follow the table they name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cwctype>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "document/CqvpElements.h"
#include "document/CqvpEnums.h"
#include "platform/common/QvUtf8.h"
#include "support/TestData.h"

namespace {

using Korveth::Nexmora::Foundation::fromUtf8;
using Korveth::Nexmora::Foundation::toUtf8;

// One enum table as the schema states it. The field other is the number expected for a text that
// values does not list.
struct EnumTable {
  std::uint32_t other = 0;
  std::vector<std::pair<std::wstring, std::uint32_t>> values;
};

struct Schema {
  std::map<std::wstring, EnumTable> enums;
  std::map<std::wstring, std::wstring> converters;  // "Class::converter" -> table
};

// Splits a line at its tabs. A trailing tab adds no empty field, so "value\tA\t1\t" gives three
// fields, and readSchema then reports the line as unexpected.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) out.push_back(field);
  return out;
}

// Runs the Python script over the schema files and parses its tab-separated output. Problems are
// only recorded as test failures, because a fatal assertion cannot be used in a function that
// returns a value, so the caller still has to check that the maps are filled.
Schema readSchema() {
  const std::string source(QV_SOURCE_DIR);
  std::string command = qvtest::python() + " '" + source + "/tests/document/enum_tables.py'";
  // The directory order is unspecified. The result is kept in maps by name, so tables may arrive
  // in any order.
  for (const auto& entry : std::filesystem::directory_iterator(source + "/document/schema"))
    if (entry.path().extension() == ".toml") command += " '" + entry.path().string() + "'";
  const auto run = qvtest::runCommand(command);
  EXPECT_EQ(run.status, 0) << run.output;
  Schema schema;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    const auto f = fields(line);
    if (f.size() == 3 && f[0] == "enum") {
      // Indexing creates the table at its first mention, so its "enum" line and its "value" lines
      // may come in either order.
      schema.enums[fromUtf8(f[1])].other = static_cast<std::uint32_t>(std::stoul(f[2]));
    } else if (f.size() == 4 && f[0] == "value") {
      // The number comes before the text on the line: "value\tA\t2\tabc" adds the pair ("abc", 2)
      // to table "A".
      schema.enums[fromUtf8(f[1])].values.emplace_back(fromUtf8(f[3]), static_cast<std::uint32_t>(std::stoul(f[2])));
    } else if (f.size() == 3 && f[0] == "converter") {
      schema.converters[fromUtf8(f[1])] = fromUtf8(f[2]);
    } else {
      ADD_FAILURE() << "unexpected line: " << line;
    }
  }
  return schema;
}

// Texts that are none of the table's: other cases, surrounding space, the
// numbers' digits, nothing.
std::vector<std::wstring> strangers(const EnumTable& table) {
  std::vector<std::wstring> texts{L"", L" "};
  for (const auto& [text, number] : table.values) {
    std::wstring lower = text;
    std::wstring upper = text;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](wchar_t c) { return std::towlower(c); });
    std::transform(upper.begin(), upper.end(), upper.begin(), [](wchar_t c) { return std::towupper(c); });
    // A text "Ab" with number 2 adds "ab", "AB", "Ab ", " Ab" and "2".
    texts.insert(texts.end(), {lower, upper, text + L" ", L" " + text, std::to_wstring(number)});
  }
  std::set<std::wstring> known;
  for (const auto& value : table.values) known.insert(value.first);
  // A candidate can still be a real text of the table: the upper-case copy of "ABC" is "ABC"
  // itself. Left in, it would wrongly be expected to read as the fallback.
  std::erase_if(texts, [&](const std::wstring& t) { return known.count(t) != 0; });
  return texts;
}

// Checks one text-to-number function against a schema table. Both the table readers and the named
// converters have this signature and go through it.
void expectFollows(const std::string& what, std::uint32_t (*convert)(std::wstring_view) noexcept,
                   const EnumTable& table) {
  SCOPED_TRACE(what);
  for (const auto& [text, number] : table.values) EXPECT_EQ(convert(text), number) << toUtf8(text);
  for (const std::wstring& text : strangers(table)) EXPECT_EQ(convert(text), table.other) << "[" << toUtf8(text) << "]";
}

}  // namespace

TEST(SchemaEnums, EveryTableReadsAndWritesItsTexts) {
  const Schema schema = readSchema();
  // Stops here when the script gave nothing, since readSchema itself cannot end the test.
  ASSERT_FALSE(schema.enums.empty());
  std::set<std::wstring> generated;
  for (const CqvpEnumTable& table : kCqvpEnums) {
    // Collects the distinct generated names. Each is also looked up in the schema, so equal sizes
    // after the loop mean that both sides hold the same names.
    generated.insert(std::wstring(table.name));
    const auto found = schema.enums.find(std::wstring(table.name));
    ASSERT_NE(found, schema.enums.end()) << toUtf8(std::wstring(table.name)) << " is in no schema table";
    const EnumTable& expected = found->second;
    expectFollows(toUtf8(std::wstring(table.name)), table.value, expected);
    std::uint32_t largest = 0;
    std::set<std::uint32_t> numbers;
    for (const auto& [text, number] : expected.values) {
      // This also requires a number to have a single text: two texts sharing a number could not
      // both come back.
      EXPECT_EQ(table.text(number), text) << number;
      largest = std::max(largest, number);
      numbers.insert(number);
    }
    // For the numbers 1 to 3 the probes are 0, 4 and 4294967295. A probe that the table itself
    // uses is skipped.
    for (std::uint32_t outside : {0u, largest + 1, 4294967295u}) {
      if (numbers.count(outside) == 0) {
        EXPECT_EQ(table.text(outside), L"") << outside;
      }
    }
  }
  EXPECT_EQ(generated.size(), schema.enums.size()) << "every schema table is generated";

  ASSERT_FALSE(schema.converters.empty());
  std::set<std::wstring> converters;
  for (const CqvpEnumConverter& converter : kCqvpEnumConverters) {
    const std::wstring name(converter.name);
    converters.insert(name);
    const auto declared = schema.converters.find(name);
    ASSERT_NE(declared, schema.converters.end()) << toUtf8(name) << " is declared by no schema table";
    EXPECT_EQ(declared->second, converter.table) << toUtf8(name);
    // The check uses the table the schema declares, not the one the generated entry names. The
    // at() call throws if the schema has no table of that name.
    expectFollows(toUtf8(name), converter.convert, schema.enums.at(declared->second));
  }
  EXPECT_EQ(converters.size(), schema.converters.size()) << "every declared converter is generated";
}
