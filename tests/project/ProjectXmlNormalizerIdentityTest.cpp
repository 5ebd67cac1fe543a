// The streaming normalising passes against the tree passes they replace (kept
// in LegacyXmlNormalizer.h): for every input, the same result and the same
// bytes in the file afterwards, for the load and for the save pass. Inputs: the
// XML files of the tests (golden documents, the reader's corpus, the fixtures
// the fuzzers are seeded with), generated documents that exercise every rule of
// the passes and every way of writing what the reader reads, malformed
// variants of both, and a table of edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "package/ProjectXmlNormalizer.h"
#include "platform/common/QvUtf8.h"
#include "project/LegacyXmlNormalizer.h"
#include "support/Files.h"
#include "support/TestData.h"

using namespace Korveth::Nexmora::Data;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

// Path bytes are taken as UTF-8, the form in which both implementations get the file name.
std::wstring w(const fs::path& p) { return Korveth::Nexmora::Foundation::fromUtf8(p.string()); }

// Makes an input readable in a failure message: at most the first 600 bytes, with bytes outside
// printable ASCII written as \x and two hex digits, so a line feed shows as \x0A. The loop
// variable is unsigned because a byte such as 0xC3 held in a signed char would be negative and
// index outside the digit string.
std::string printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s.substr(0, 600)) {
    if (c >= 0x20 && c < 0x7F) out += static_cast<char>(c);
    else out += "\\x" + std::string(1, "0123456789ABCDEF"[c >> 4]) + "0123456789ABCDEF"[c & 15];
  }
  return out;
}

// Runs both passes of both implementations on `input`; true when the streaming
// pass took the document itself (did not leave it to the tree pass).
bool expectSameAsTreePass(const fs::path& dir, const std::string& input, const std::string& label) {
  // The passes rewrite the file they are given, so each implementation works on its own copy and
  // the two results are compared afterwards.
  const fs::path a = dir / "legacy.xml", b = dir / "streaming.xml";
  qvtest::writeFile(a, input);
  qvtest::writeFile(b, input);
  const int legacyLoad = qvtest::legacy::legacyNormalizeProjectXmlForLoad(w(a));
  const int load = normalizeProjectXmlForLoad(w(b));
  EXPECT_EQ(load, legacyLoad) << label << ": " << printable(input);
  EXPECT_EQ(qvtest::readFile(b), qvtest::readFile(a)) << label << " (load pass): " << printable(input);

  // The load passes may have changed both files. Writing the input again makes the save passes
  // start from the same bytes and not from normalised text.
  qvtest::writeFile(a, input);
  qvtest::writeFile(b, input);
  const bool legacySave = qvtest::legacy::legacyNormalizeProjectXmlForSave(w(a));
  const bool saved = normalizeProjectXmlForSave(w(b));
  EXPECT_EQ(saved, legacySave) << label;
  EXPECT_EQ(qvtest::readFile(b), qvtest::readFile(a)) << label << " (save pass): " << printable(input);

  // The checks on files cannot tell which route produced the bytes, so the streaming function is
  // also called directly on the text. Its output is compared with a fresh run of the old load
  // pass, and only when it accepted the document; after a refusal, out is not looked at.
  std::string out;
  const bool streamed = streamNormalizedProjectXml(input, false, out);
  if (streamed) {
    qvtest::writeFile(a, input);
    qvtest::legacy::legacyNormalizeProjectXmlForLoad(w(a));
    EXPECT_EQ(out, qvtest::readFile(a)) << label;
  }
  return streamed;
}

// Documents shaped like project documents, written in every way the reader
// reads and with every case of the rules: the colour and camera triples in
// either spelling, with and without numbers, first and later elements of
// their name, and around them entities, character references, CDATA
// sections, comments, text, " -- ", white space of every kind and line ends
// of every convention. `plain` stays true while nothing is added that the
// streaming pass leaves to the tree pass.
class DocumentMaker {
 public:
  // A fixed seed repeats the same documents from run to run. The standard fixes the engine's
  // number sequence but not the distributions or the shuffle, so another standard library can
  // generate different documents from the same seed.
  explicit DocumentMaker(unsigned seed) : rng_(seed) {}

  std::string make(bool allowDeclined, bool& plain) {
    plain = true;
    allowDeclined_ = allowDeclined;
    // Has to be set before the first element is written, because declined() writes through this
    // pointer from deep inside the recursion.
    plain_ = &plain;
    std::string s;
    if (chance(0.1)) s += pick({"", " ", "\r\n", "\t"});
    if (chance(0.15)) s += "\xEF\xBB\xBF";
    if (chance(0.85)) {
      // The declared encoding varies while the text written stays UTF-8. None of these forms
      // clears plain, so the streaming pass must accept even the ISO-8859-1 declaration and the
      // one with " -- " inside it.
      s += pick({"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>", "<?xml version='1.0'?>",
                 "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>",
                 "<?xml version=\"1.0\"\r\n encoding=\"UTF-8\" -- note ?>"});
    }
    s += space();
    if (chance(0.2)) s += "<!-- before -- the root\r\n-->" + space();
    // A root named Other still gets Place::Root, so the same Nodes and ViewStates paths grow
    // beneath it and both passes must agree on what the root's name changes.
    element(s, chance(0.9) ? "Korveth" : "Other", 0, Place::Root);
    s += space();
    if (chance(0.2)) s += "<!--after-->" + space();
    if (allowDeclined_ && chance(0.15)) declinedTail(s);
    return s;
  }

 private:
  // Where an element stands in the tree, which decides the child names and attributes it can get.
  // Ruled marks the Color of a node and the Eye, Center and Up of a camera, the only places given
  // r, g, b or x, y, z attributes. The same names elsewhere get Other or Node, which tests that
  // the rules go by path and not by name alone.
  enum class Place { Root, Nodes, Node, ViewStates, View, Camera, Ruled, Other };

  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
  int integer(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  // Both bounds of integer() are inclusive, hence the size minus one. Repeating an option raises
  // its odds: space() lists the empty string twice among eleven entries. Options become
  // std::string, so one holding a NUL needs the s suffix or it ends there.
  std::string pick(std::initializer_list<std::string> options) {
    auto it = options.begin();
    std::advance(it, integer(0, static_cast<int>(options.size()) - 1));
    return *it;
  }
  std::string space() { return pick({"", "", "\r\n", "\n", "\r\n\t\t", " ", "\t", "\n\r", "\r", "\v\f ", "\r\n\r\n"}); }
  void declined() { *plain_ = false; }

  // Spellings that probe how a number is parsed and printed again: 1e400 is too large for a double
  // and -1e-400 too small, 1,5 and 1.5e-3xyz have a valid start followed by other characters, and
  // some entries hold no number. "&#x31;.0" is 1.0 only once the character reference has been
  // decoded, so decoding has to come before parsing.
  std::string number() {
    return pick({"0.5",
                 "1",
                 "-0",
                 " 0.25",
                 "+1",
                 "\t7",
                 "1e400",
                 "-1e-400",
                 "inf",
                 "-nan",
                 "0x1A",
                 "1,5",
                 "abc",
                 "",
                 "1.5e-3xyz",
                 "-.5",
                 ".5",
                 "5.",
                 "1e",
                 "+-1",
                 "&#32;3",
                 "&#x31;.0",
                 "0.75294117647058825",
                 "123456789012345678901234567890",
                 "4.9e-324",
                 "  -2.5  "});
  }

  // The pieces are joined without separators, so patterns also arise across their borders: " ",
  // "--" and " " in a row make " -- ", and "&" before "amp"-like text or another reference makes
  // an unfinished one.
  std::string words() {
    std::string s;
    for (int i = integer(1, 6); i > 0; --i) {
      s += pick({"pipe",  "valve",  " -- ",     "--",           "-",         " ",        "a -- -- b",
                 "&amp;", "&lt;",   "&gt;",     "&quot;",       "&apos;",    "&#10;",    "&#13;",
                 "&#9;",  "&#x41;", "&#233;",   "&#x1F600;",    "&#x20;-- ", "&foo;",    "&",
                 "&amp",  ">",      "'",        "\"",           "\t",        "\n",       "\r",
                 "\r\n",  "\n\r",   "\xC3\xA9", "\xE2\x82\xAC", "x -\n- y",  " -&#45; ", "&#x2D;- "});
    }
    return s;
  }

  // An attribute value for the given quote: the quote itself only as an entity.
  std::string value(char quote) {
    // Numbers go to attributes of any name, and words also go to the colour and coordinate
    // attributes, so the ruled ones meet text that is no number. With a double quote as delimiter,
    // a double quote in the value becomes &quot; while an apostrophe stays raw.
    std::string v = chance(0.4) ? number() : words();
    std::string out;
    for (char c : v) {
      if (c == quote) out += quote == '"' ? "&quot;" : "&apos;";
      else if (c == '<') out += "&lt;";
      else out += c;
    }
    if (chance(0.05)) out += "<";  // a raw '<' is read as itself
    return out;
  }

  void attribute(std::string& s, const std::string& name) {
    s += chance(0.8) ? " " : pick({"\t", "\r\n\t", "  ", "\v"});
    const char quote = chance(0.85) ? '"' : '\'';
    s += name + pick({"=", "=", " = ", "\t=\n"}) + quote + value(quote) + quote;
  }

  void attributes(std::string& s, Place place) {
    std::vector<std::string> names;
    // Each of the twelve names is drawn separately, so one element can have only lower case, only
    // upper case, both, or part of a triple.
    if (place == Place::Ruled) {
      for (const char* n : {"r", "g", "b", "R", "G", "B", "x", "y", "z", "X", "Y", "Z"})
        if (chance(0.45)) names.push_back(n);
    }
    for (int i = integer(0, 3); i > 0; --i)
      names.push_back(pick({"Value", "name", "id", "a:b", "_x", "n.1-2", "\xC3\xA9t\xC3\xA9"}));
    // The order is shuffled because new attributes and replaced values must land in the same
    // position in both outputs, wherever the originals stand.
    std::shuffle(names.begin(), names.end(), rng_);
    std::vector<std::string> written;
    for (const std::string& n : names) {
      // The random names can repeat, and a repeated attribute makes the tree reader reject the
      // document. Dropping repeats here keeps the document plain; the block below adds one on
      // purpose and records it.
      if (std::find(written.begin(), written.end(), n) != written.end()) continue;
      written.push_back(n);
      attribute(s, n);
    }
    if (allowDeclined_ && !written.empty() && chance(0.02)) {
      attribute(s, written.front());  // a duplicate: rejected by the tree reader
      declined();
    }
  }

  // Picks a child name for the place and reports the child's own place through the reference. It
  // starts as Other, so a case only has to name the exceptions.
  std::string childName(Place place, Place& child) {
    child = Place::Other;
    switch (place) {
      case Place::Root: {
        std::string n = pick({"Nodes", "Nodes", "ViewStates", "ViewStates", "ProjectId", "Project", "Color"});
        child = n == "Nodes" ? Place::Nodes : n == "ViewStates" ? Place::ViewStates : Place::Other;
        return n;
      }
      // Whatever its name, a direct child of Nodes counts as a node. A Color here therefore gets
      // no triple itself but may hold a Color that does.
      case Place::Nodes: child = Place::Node; return pick({"VoxelTreeRunTime", "Node", "Color"});
      case Place::Node: {
        std::string n = pick({"Color", "Color", "Translation", "Visible"});
        if (n == "Color") child = Place::Ruled;
        return n;
      }
      case Place::ViewStates: child = Place::View; return pick({"ViewState", "View"});
      case Place::View: {
        std::string n = pick({"Camera", "Camera", "ClippingBoundaries"});
        if (n == "Camera") child = Place::Camera;
        return n;
      }
      case Place::Camera: {
        std::string n = pick({"Eye", "Center", "Up", "Eye", "Other"});
        if (n != "Other") child = Place::Ruled;
        return n;
      }
      default: return pick({"Value", "Color", "Eye", "Item", "a", "b"});
    }
  }

  // Writes a random mix of child elements, text, CDATA sections, comments and bare white space. Up
  // to five items are drawn above depth 5 and up to two from there on. From depth 8 no more
  // elements are written, which ends the recursion with element(): with the root at depth 0,
  // nesting stops at nine levels.
  void content(std::string& s, Place place, int depth) {
    for (int i = integer(0, depth < 5 ? 5 : 2); i > 0; --i) {
      const int kind = integer(0, 9);
      if (kind <= 5 && depth < 8) {
        s += space();
        Place child;
        const std::string n = childName(place, child);
        element(s, n, depth + 1, child);
      } else if (kind == 6) {
        // Text: its leading white space counts once it holds more.
        s += space() + words();
      } else if (kind == 7) {
        // The "]]" choice yields "]]]]>", where the section must end at the last two brackets and
        // not at the first two.
        s += space() + "<![CDATA[" + pick({"a < b && c", " -- ", "]]", "x\r\ny\rz\n\r", ""}) + "]]>";
      } else if (kind == 8) {
        s += space() + "<!--" + pick({" c ", " -- ", "-", "a\r\nb", "", " x -"}) + "-->";
      } else {
        s += space();
      }
    }
    s += space();
  }

  void element(std::string& s, const std::string& name, int depth, Place place) {
    // A space after the opening bracket is not well-formed XML, yet plain stays true, so the
    // streaming pass is required to read it as the tree reader does.
    s += chance(0.97) ? "<" : "< ";
    s += name;
    attributes(s, place);
    if (chance(0.3)) {
      s += pick({"/>", " />", "\t/>"});
      return;
    }
    s += pick({">", ">", " >"});
    content(s, place, depth);
    s += "</" + name + pick({">", ">", " >", "\r\n>"});
  }

  // What the tree reader reads its own way or rejects, after the root.
  void declinedTail(std::string& s) {
    declined();
    // The s suffix keeps the bytes after the leading NUL; as a plain literal that entry would be
    // an empty string and declined() would have been called for nothing.
    s += pick({"<second/>", "text", "</Korveth>", "<!DOCTYPE x>", "<?xml version=\"1.0\"?>", "\xFFT", "\0tail"s});
  }

  std::mt19937 rng_;
  bool allowDeclined_ = false;
  // Points at the caller's flag and is set anew by each make(), so it must not be used outside
  // that call.
  bool* plain_ = nullptr;
};

// Changes a few bytes: deletes, repeats, inserts markup characters, cuts.
std::string mutate(std::string s, std::mt19937& rng) {
  // For an empty string the upper bound is 0, since size() - 1 would wrap around to a huge value.
  // The loop below stops once the text is empty, so no edit indexes into nothing.
  auto at = [&] { return std::uniform_int_distribution<size_t>(0, s.empty() ? 0 : s.size() - 1)(rng); };
  const int edits = std::uniform_int_distribution<int>(1, 4)(rng);
  // One to four edits are applied in turn, each to the result of the one before. A cut at position
  // 0 empties the text and ends the loop. A swap or overwrite can leave the text as it was, so a
  // variant is not certain to be malformed.
  for (int i = 0; i < edits && !s.empty(); ++i) {
    const size_t p = at();
    switch (std::uniform_int_distribution<int>(0, 5)(rng)) {
      case 0: s.erase(p, 1); break;
      case 1: s.insert(p, 1, s[p]); break;
      case 2: {
        static const std::string bits[] = {"<",  ">",  "/",    "\"",  "'",         "&",   "&#",
                                           ";",  "=",  "<!--", "]]>", "\xFF",      "\0"s, " ",
                                           "\r", "\n", "-- ",  "&#x", "<![CDATA[", "?>",  "</"};
        s.insert(p, bits[std::uniform_int_distribution<size_t>(0, std::size(bits) - 1)(rng)]);
        break;
      }
      case 3: s.resize(p); break;
      case 4: s[p] = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng)); break;
      default: std::swap(s[p], s[at()]); break;
    }
  }
  return s;
}

std::vector<fs::path> testXmlFiles() {
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(fs::path(QV_SOURCE_DIR) / "tests")) {
    if (e.is_regular_file() && e.path().extension() == ".xml") files.push_back(e.path());
  }
  // Directory iteration has no defined order. Sorting matters because the malformed variants draw
  // from one random sequence, so the order decides which edits each file receives.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

TEST(ProjectXmlNormalizerIdentity, TestFilesGiveTheTreePassBytes) {
  qvtest::ScratchDir dir;
  const std::vector<fs::path> files = testXmlFiles();
  // Guards against passing on too few inputs, for example when the search starts in the wrong
  // directory.
  ASSERT_GE(files.size(), 20u);
  for (const fs::path& file : files) {
    const std::string input = qvtest::readFile(file);
    const bool streamed = expectSameAsTreePass(dir.path(), input, file.string());
    // The project documents themselves are taken by the streaming pass.
    if (file.filename().string().rfind("golden_", 0) == 0) EXPECT_TRUE(streamed) << file;
  }
}

TEST(ProjectXmlNormalizerIdentity, GeneratedDocumentsGiveTheTreePassBytes) {
  qvtest::ScratchDir dir;
  DocumentMaker maker(20240917);
  for (int i = 0; i < 200; ++i) {
    bool plain = true;
    // Every fourth document, from index 3 on, may contain what the streaming pass leaves to the
    // tree pass.
    const std::string input = maker.make(i % 4 == 3, plain);
    const bool streamed = expectSameAsTreePass(dir.path(), input, "generated document " + std::to_string(i));
    // The check goes one way only: a plain document must be streamed, while for the others just
    // the equal results count.
    if (plain) EXPECT_TRUE(streamed) << "generated document " << i << ": " << printable(input);
  }
}

TEST(ProjectXmlNormalizerIdentity, MalformedVariantsGiveTheTreePassResultAndBytes) {
  qvtest::ScratchDir dir;
  // One engine serves all bases in turn, so adding or removing a test file shifts the edits made
  // to those after it.
  std::mt19937 rng(77);
  std::vector<std::string> bases;
  for (const fs::path& file : testXmlFiles()) bases.push_back(qvtest::readFile(file));
  DocumentMaker maker(5);
  for (int i = 0; i < 40; ++i) {
    bool plain = true;
    bases.push_back(maker.make(false, plain));
  }
  for (size_t i = 0; i < bases.size(); ++i) {
    // mutate() takes its text by value, so the six variants each start from the intact base.
    // Whether they were streamed is ignored; only agreement with the tree pass is checked.
    for (int k = 0; k < 6; ++k) expectSameAsTreePass(dir.path(), mutate(bases[i], rng), "variant " + std::to_string(i));
  }
}

TEST(ProjectXmlNormalizerIdentity, EdgeCasesGiveTheTreePassResultAndBytes) {
  qvtest::ScratchDir dir;
  std::string deep[4];
  // Nesting depths in neighbouring pairs, 89 with 90 and 100 with 101, so that a limit counted one
  // level differently by the two implementations at these depths would show.
  const int depths[4] = {89, 90, 100, 101};
  for (int k = 0; k < 4; ++k) {
    for (int i = 0; i < depths[k]; ++i) deep[k] += "<a>";
    for (int i = 0; i < depths[k]; ++i) deep[k] += "</a>";
  }
  const std::string nul = "<Korveth a=\"x\0y\"/>"s;
  // No entry states an expected outcome; both implementations just have to agree. Two adjacent
  // literals without a comma form one document. A hex escape in a literal runs on through
  // following hex digits, so the letter after \xFF must lie outside A to F, as T and N do.
  const std::string cases[] = {
      "",
      " \r\n\t",
      "\xEF\xBB\xBF",
      "  \xEF\xBB\xBF<Korveth/>",
      "<Korveth/>",
      "<Korveth/>\0<trailing/>"s,
      nul,
      deep[0],
      deep[1],
      deep[2],
      deep[3],
      "< Korveth >< /Korveth >",
      "<Korveth></ Korveth>",
      "<Korveth></Korveth x=\"1\">",
      "<Korveth/ >",
      "<Korveth a=\"1\"b='2'/>",
      "<Korveth a=\"1\" a=\"2\"/>",
      "<Korveth a=1/>",
      "<Korveth a=\"1/>",
      "<Korveth><Nodes><N><Color r=\"1\" r=\"2\"/></N></Nodes></Korveth>",
      "<Korveth><Nodes><N><Color r=\"\xFFT\"/></N></Nodes></Korveth>",
      "<Korveth t=\"\xFF\"/>",
      "<Korveth>\xFFN</Korveth>",
      "<Korveth>\xFF</Korveth>",
      "<Korveth\xFF/>",
      "<!DOCTYPE Korveth><Korveth/>",
      "<!DOCTYPE Korveth [<!ENTITY e \"v\">]><Korveth>&e;</Korveth>",
      "<?xml version=\"1.0\"?><?xml version=\"1.0\"?><Korveth/>",
      "<!--c--><?xml version=\"1.0\"?><Korveth/>",
      "<Korveth/><?pi x?>",
      "<?pi unterminated <Korveth/>",
      "<Korveth/><Korveth/>",
      "<Korveth/>tail",
      "<Korveth/></Korveth>",
      "text<Korveth/>",
      "<Korveth>text",
      "<Korveth><a></b></Korveth>",
      "<Korveth>&#X41;&#x;&#;&#0;&#xD800;&#1114112;&#x110000;&#12a;&#65</Korveth>",
      "<Korveth a=\"&#X41;\"/>",
      "<Korveth a=\"&#x;\"/>",
      "<Korveth a=\"&#0;\"/>",
      "<Korveth a=\"&#xDFFF;\"/>",
      "<Korveth a=\"&#x10FFFF;&#1114111;&#x0041;&#0065;&#x7F;&#x80;&#x7FF;&#x800;&#xFFFF;&#x10000;\"/>",
      "<Korveth a=\"&#0000065;&#x0000041;\"/>",
      "<Korveth a=\"&foo;&amp&lt&#38;amp;&amp;lt;\">&foo;&amp&gt;&apos;&quot;</Korveth>",
      "<Korveth a=\"a\r\nb\n\rc\r\rd\n\ne\r\n\rf\n\r\ng\"/>",
      "<Korveth>a\r\nb\n\rc\r\rd\n\ne\r\n\rf\n\r\ng&#13;&#10;&#9;\t</Korveth>",
      "<Korveth><!--a\r\nb\n\rc\r--><![CDATA[x\r\ny\n\rz&#13;]]></Korveth>",
      "<Korveth><![CDATA[unterminated</Korveth>",
      "<Korveth><!-- unterminated</Korveth>",
      "<Korveth><!--->--></Korveth>",
      "<Korveth><!----></Korveth>",
      "<Korveth><!-- -- --->x</Korveth>",
      "<Korveth>t<b>u</b><c/><d>v<e/></d></Korveth>",
      "<Korveth><b/>t<c/></Korveth>",
      "<Korveth>  lead and trail  </Korveth>",
      "<Korveth>\v\f</Korveth>",
      "<Korveth a=\" -- -- \" b=\" --\" c=\"-- \" d=\" --- \" e=\"  --  \">x -- -- -- y</Korveth>",
      "<Korveth a=\"&#32;--&#32;\" b=\" &#45;&#45; \"/>",
      "<Korveth a=\"<\" b=\"'\" c='\"' d='&apos;'/>",
      "<Korveth><Nodes><N><Color r=\"0.5\" g=\"x\" B=\"9\"/><Color r=\"2\"/></N><N><x><Color r=\"3\"/></x></N></Nodes>"
      "<Nodes><N><Color r=\"4\"/></N></Nodes></Korveth>",
      "<Korveth><ViewStates><V><Camera><Eye x=\"1\"/><Eye x=\"2\"/><Center Y=\"3\"/><Up/></Camera><Camera><Up z=\"1\"/>"
      "</Camera></V></ViewStates><ViewStates><V><Camera><Eye x=\"5\"/></Camera></V></ViewStates></Korveth>",
      "<Other><Nodes><N><Color r=\"1\"/></N></Nodes></Other>",
      "<Korveth><Nodes><Color r=\"1\"/><N><Color r=\"inf\" g=\"nan\" b=\"1e999\" R=\"old\"/></N></Nodes></Korveth>",
      "<Korveth><Nodes><N><Color r=\"&#32;&#9;5\" g=\"+5\" b=\"++5\"/></N></Nodes></Korveth>",
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<Korveth/>\r\n<!--x-->\r\n",
      "<\xC3\xA9l\xC3\xA9ment \xC3\xA9=\"\xC3\xA9\"/>",
      "<1a/>",
      "<Korveth -a=\"1\"/>",
      "<Korveth><a:b.c-d _e=\"1\"/></Korveth>",
  };
  for (const std::string& input : cases) expectSameAsTreePass(dir.path(), input, "edge case");

  // A missing file: the same result from both.
  EXPECT_EQ(normalizeProjectXmlForLoad(w(dir.path() / "missing.xml")),
            qvtest::legacy::legacyNormalizeProjectXmlForLoad(w(dir.path() / "missing.xml")));
  EXPECT_EQ(normalizeProjectXmlForSave(w(dir.path() / "missing.xml")),
            qvtest::legacy::legacyNormalizeProjectXmlForSave(w(dir.path() / "missing.xml")));
}
