// Octree selection data: decoding data that Python's struct, zlib and base64
// made, refusing corrupt and oversized data with a defined status, and encoding
// data that Python decodes back to the same codes.
#include "platform/filter/OctreeSelectionCodec.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestData.h"

using namespace Korveth::Nexmora::Data;

namespace {

// Wraps each product to 32 bits, so the codes look scattered and use all four bytes: code 0 is
// 12345, code 1 is 2654448106 and code 2 is 1013916571. The script in EncodedDataDecodesInPython
// repeats this formula modulo 2**32, so the two must change together.
std::vector<uint32_t> pattern(size_t n) {
  std::vector<uint32_t> codes(n);
  for (size_t i = 0; i < n; ++i) codes[i] = static_cast<uint32_t>(i * 2654435761ull + 12345);
  return codes;
}

// Makes one wchar_t of each byte without decoding anything, which suits only ASCII text such as
// base64.
std::wstring widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The count is what the decoder is told to expect, which in the refusal cases can differ from what
// the stream holds.
struct PythonCase {
  uint32_t count = 0;
  std::wstring data;
};

// Runs the case generator once and keeps its cases by name.
const std::map<std::string, PythonCase>& pythonCases() {
  // The lambda runs on the first call, and its result stays for the whole process. A failed run is
  // kept too, so the generator is not tried again.
  static const std::map<std::string, PythonCase> cases = [] {
    std::map<std::string, PythonCase> result;
    const std::string script = std::string(QV_SOURCE_DIR) + "/tests/platform/filter/data/octree_cases.py";
    const qvtest::CommandResult run = qvtest::runCommand(qvtest::python() + " '" + script + "'");
    // An empty map is the sign of failure; the tests that walk the case tables assert on it before
    // any lookup.
    if (run.status != 0) return result;
    std::istringstream lines(run.output);
    std::string line;
    // Each line is a name, a count and the data, parted by single spaces. A later line with the
    // same name replaces the earlier one.
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string name;
      uint64_t count = 0;
      fields >> name >> count;
      std::string rest;
      // Takes the remainder of the line instead of using >>, so that the data may be empty or hold
      // spaces of its own. The separator after the count is still unread at this point, and only
      // that one space is dropped.
      std::getline(fields, rest);
      if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
      result[name] = PythonCase{static_cast<uint32_t>(count), widen(rest)};
    }
    return result;
  }();
  return cases;
}

// An unknown name yields a shared case with count 0 and empty data instead of an exception. The
// returned reference stays valid, since both it and the map are static.
const PythonCase& pythonCase(const std::string& name) {
  static const PythonCase missing{};
  const auto& cases = pythonCases();
  auto it = cases.find(name);
  return it == cases.end() ? missing : it->second;
}

}  // namespace

TEST(OctreeSelectionCodec, DecodesDataMadeByPython) {
  ASSERT_FALSE(pythonCases().empty()) << "the Python case generator did not run";
  struct Expect {
    const char* name;
    size_t codes;
  };
  for (const Expect& e : {Expect{"ok_five", 5}, Expect{"ok_many_level9", 20000}, Expect{"ok_stored_level0", 300},
                          Expect{"ok_empty_stream", 0}, Expect{"ok_empty_text", 0}, Expect{"ok_wrapped_lines", 700},
                          Expect{"ok_unpadded", 5}, Expect{"ok_trailing_bytes", 5}}) {
    SCOPED_TRACE(e.name);
    const PythonCase& c = pythonCase(e.name);
    // Ties the table to the generator: if the declared count of a case changes there, the test
    // stops here before it blames the decoder.
    ASSERT_EQ(c.count, e.codes);
    std::vector<uint32_t> codes{99};  // replaced, not appended to
    EXPECT_EQ(decodeOctreeSelectionData(c.data, c.count, codes), QvStatusCode::Ok);
    EXPECT_EQ(codes, pattern(e.codes));
  }
}

TEST(OctreeSelectionCodec, RefusesCorruptAndOversizedData) {
  ASSERT_FALSE(pythonCases().empty()) << "the Python case generator did not run";
  // On a Mismatch the decoder keeps the whole codes it got, up to the declared count; the other
  // refusals in the table leave the vector empty.
  struct Expect {
    const char* name;
    OctreeDataStatus status;
    size_t codesKept;  // what a Mismatch leaves for the caller
  };
  // Five declared codes show the rule: a stream of three keeps 3, a stream of six keeps 5. The
  // huge_declared case fails on the count itself, while limit_declared_tiny_data passes that check
  // and ends as a Mismatch with the 5 codes it delivered.
  const Expect cases[] = {
      {"bomb_declared_small", QvStatusCode::Mismatch, 5},
      {"short_three_of_five", QvStatusCode::Mismatch, 3},
      {"long_six_of_five", QvStatusCode::Mismatch, 5},
      {"partial_code", QvStatusCode::Mismatch, 1},
      {"huge_declared", QvStatusCode::TooLarge, 0},
      {"limit_declared_tiny_data", QvStatusCode::Mismatch, 5},
      {"empty_text_declared", QvStatusCode::Mismatch, 0},
      {"truncated_stream", QvStatusCode::Corrupt, 0},
      {"bad_checksum", QvStatusCode::Corrupt, 0},
      {"corrupt_body", QvStatusCode::Corrupt, 0},
      {"raw_deflate", QvStatusCode::Corrupt, 0},
      {"gzip_stream", QvStatusCode::Corrupt, 0},
      {"bad_char_star", QvStatusCode::InvalidEncoding, 0},
      {"bad_char_url_safe", QvStatusCode::InvalidEncoding, 0},
      {"data_after_padding", QvStatusCode::InvalidEncoding, 0},
      {"single_leftover_char", QvStatusCode::InvalidEncoding, 0},
  };
  for (const Expect& e : cases) {
    SCOPED_TRACE(e.name);
    const PythonCase& c = pythonCase(e.name);
    // A name the generator did not print comes back with empty data, which only
    // empty_text_declared may have.
    ASSERT_FALSE(c.data.empty() && std::string(e.name) != "empty_text_declared") << "case missing";
    std::vector<uint32_t> codes;
    EXPECT_EQ(decodeOctreeSelectionData(c.data, c.count, codes), e.status);
    ASSERT_EQ(codes.size(), e.codesKept);
    const std::vector<uint32_t> expected = pattern(e.codesKept);
    // The codes of this case are not compared with the pattern; only their number and the capacity
    // are checked.
    if (std::string(e.name) != "bomb_declared_small") {
      EXPECT_EQ(codes, expected);
    }
    // Neither a declared count nor a stream that expands beyond it may drive the
    // allocation: the buffer grows only by what the stream delivered.
    EXPECT_LE(codes.capacity(), 1024u);
  }
}

TEST(OctreeSelectionCodec, CallerLimitBoundsTheDeclaredCount) {
  const PythonCase& c = pythonCase("ok_five");
  ASSERT_EQ(c.count, 5u);
  std::vector<uint32_t> codes;
  // The optional last argument is an inclusive limit: five declared codes are too many for 4 but
  // pass with 5.
  EXPECT_EQ(decodeOctreeSelectionData(c.data, c.count, codes, 4), QvStatusCode::TooLarge);
  EXPECT_TRUE(codes.empty());
  EXPECT_EQ(decodeOctreeSelectionData(c.data, c.count, codes, 5), QvStatusCode::Ok);
  EXPECT_EQ(codes.size(), 5u);
}

TEST(OctreeSelectionCodec, RefusesCharactersOutsideAscii) {
  const PythonCase& c = pythonCase("ok_five");
  ASSERT_FALSE(c.data.empty());
  // 0x141 cut to 8 bits and 0x10041 cut to 16 bits both give 0x41, the letter A, so a decoder that
  // narrows before it checks would accept them. The last value puts a NUL inside the text, which
  // must not end it early. 0x10041 needs a wchar_t wider than 16 bits to survive the cast below.
  for (uint32_t bad : {0xE9u, 0x141u, 0x10041u, 0u}) {
    std::wstring data = c.data;
    data[3] = static_cast<wchar_t>(bad);  // a character that narrows to a valid one must not pass
    std::vector<uint32_t> codes;
    EXPECT_EQ(decodeOctreeSelectionData(data, c.count, codes), QvStatusCode::InvalidEncoding) << bad;
  }
}

TEST(OctreeSelectionCodec, EncodedDataDecodesInPython) {
  const std::vector<uint32_t> codes = pattern(1234);
  std::wstring data;
  ASSERT_EQ(encodeOctreeSelectionData(codes, data), QvStatusCode::Ok);
  // The conversion to std::string further down keeps one byte per character, which loses nothing
  // only while this holds.
  for (wchar_t ch : data) ASSERT_TRUE(ch < 128) << "base64 text is ASCII";

  qvtest::ScratchDir dir;
  const std::filesystem::path file = dir / "data.txt";
  {
    // The inner block closes the stream, so the text is on disk before Python opens the file.
    std::ofstream out(file);
    out << std::string(data.begin(), data.end());
  }
  // With validate=True Python refuses characters outside the alphabet instead of skipping them,
  // and zlib.decompress also checks the stream's end and checksum. A length that is not a multiple
  // of 4 makes struct.unpack raise, which shows up as a nonzero exit status.
  const std::string script =
      "import base64,struct,zlib,sys\n"
      "raw = zlib.decompress(base64.b64decode(open(sys.argv[1]).read(), validate=True))\n"
      "n = len(raw) // 4\n"
      "codes = struct.unpack('<%dI' % n, raw)\n"
      "ok = len(raw) == 4 * n and all(c == (i * 2654435761 + 12345) % 2**32 for i, c in enumerate(codes))\n"
      "print(n, 'match' if ok else 'differ')\n";
  const std::filesystem::path py = dir / "check.py";
  {
    std::ofstream out(py);
    out << script;
  }
  const qvtest::CommandResult run =
      qvtest::runCommand(qvtest::python() + " '" + py.string() + "' '" + file.string() + "'");
  ASSERT_EQ(run.status, 0) << run.output;
  // The count is part of the match, because a shortened list of correct codes would still print
  // "match".
  EXPECT_EQ(run.output, "1234 match\n");

  std::vector<uint32_t> back;
  EXPECT_EQ(decodeOctreeSelectionData(data, static_cast<uint32_t>(codes.size()), back), QvStatusCode::Ok);
  EXPECT_EQ(back, codes);
}

TEST(OctreeSelectionCodec, EmptySelectionRoundTrips) {
  std::wstring data;
  // No codes still give a complete zlib stream, not an empty text.
  ASSERT_EQ(encodeOctreeSelectionData({}, data), QvStatusCode::Ok);
  EXPECT_EQ(data, L"eJwDAAAAAAE=");  // zlib.compress(b"") in base64
  // The old element must be gone afterwards, even though there is nothing to put in its place.
  std::vector<uint32_t> codes{7};
  EXPECT_EQ(decodeOctreeSelectionData(data, 0, codes), QvStatusCode::Ok);
  EXPECT_TRUE(codes.empty());
}

TEST(OctreeSelectionCodec, Base64MatchesRfcVectors) {
  // RFC 4648 section 10.
  const std::pair<const char*, const wchar_t*> vectors[] = {
      {"", L""},
      {"f", L"Zg=="},
      {"fo", L"Zm8="},
      {"foo", L"Zm9v"},
      {"foob", L"Zm9vYg=="},
      {"fooba", L"Zm9vYmE="},
      {"foobar", L"Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    const std::string s(plain);
    std::wstring text;
    encodeBase64(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()), text);
    EXPECT_EQ(text, encoded);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(decodeBase64Strict(encoded, bytes)) << s;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), s);
  }
  std::vector<uint8_t> bytes;
  // These break the padding rules: too few or too many signs, signs at the front or in the middle,
  // and a lone character, whose 6 bits cannot fill a byte.
  for (const wchar_t* bad : {L"Zg=", L"Z===", L"=Zg=", L"Zm9v=", L"Zg==Zg==", L"Z"}) {
    EXPECT_FALSE(decodeBase64Strict(bad, bytes)) << std::string(bad, bad + std::wcslen(bad));
    EXPECT_TRUE(bytes.empty());
  }
}
