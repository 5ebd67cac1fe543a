// Reads the input as a project document, writes it, reads the written text and
// writes it again. Whatever the reader accepts, the writer must give a text
// that reads back to the same tree (every element the writer keeps, with its
// class, name, generic attributes and text) and that writes to the same bytes.
//
// One difference of the bytes is the writer's rule: an element whose children
// are all omitted is written as a start tag and an end tag on two lines; read
// back it has no children and is written as an empty-element tag. The second
// text must be the first with exactly those pairs collapsed.
#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "document/CqvpDocument.h"
#include "document/CqvpParser.h"
#include "document/CxmlFormatter.h"
#include "platform/common/QvUtf8.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using Korveth::Nexmora::Foundation::toUtf8;

// The document as the project writer writes it (15 significant digits).
bool writeDocument(const CxmlDocument& document, std::string& text) {
  std::ostringstream out;
  out.precision(15);
  CxmlFormatter formatter(out);
  const bool written = formatter.formatDocument(document);
  text = out.str();
  return written;
}

std::vector<const CxmlElement*> writtenChildren(const CxmlElement& element) {
  std::vector<const CxmlElement*> children;
  for (const CxmlElement* child : element.getChildren())
    if (child != nullptr && !child->isDefault()) children.push_back(child);
  return children;
}

// Empty when the trees agree, else where they first differ.
std::string compareTrees(const CxmlElement& first, const CxmlElement& second) {
  std::vector<std::pair<const CxmlElement*, const CxmlElement*>> work{{&first, &second}};
  while (!work.empty()) {
    auto [a, b] = work.back();
    work.pop_back();
    const std::string where = "<" + toUtf8(a->getName()) + ">";
    if (a->getName() != b->getName()) return "name " + where + " became <" + toUtf8(b->getName()) + ">";
    if (typeid(*a) != typeid(*b)) return "class of " + where + " changed";
    if (a->getText() != b->getText())
      return "text of " + where + " [" + toUtf8(a->getText()) + "] became [" + toUtf8(b->getText()) + "]";
    if (a->getAttributeCount() != b->getAttributeCount()) return "attribute count of " + where + " changed";
    for (int i = 0; i < a->getAttributeCount(); ++i) {
      const CxmlAttribute* p = a->getAttribute(i);
      const CxmlAttribute* q = b->getAttribute(i);
      if (p->getName() != q->getName() || p->getValue() != q->getValue())
        return "attribute " + toUtf8(p->getName()) + "=[" + toUtf8(p->getValue()) + "] of " + where + " became " +
               toUtf8(q->getName()) + "=[" + toUtf8(q->getValue()) + "]";
    }
    const auto left = writtenChildren(*a);
    const auto right = writtenChildren(*b);
    if (left.size() != right.size())
      return "children of " + where + ": " + std::to_string(left.size()) + " became " + std::to_string(right.size());
    for (size_t i = left.size(); i-- > 0;) work.emplace_back(left[i], right[i]);
  }
  return {};
}

// The text with every start tag directly followed by its end tag on the next
// line written as one empty-element tag.
std::string collapseEmptyPairs(const std::string& text) {
  // The name, then nothing or attributes (each ends in a quote), then ">".
  static const std::regex pair("<([^\\s/>]+)((?:\\s[^\\n]*\")?)>\\n\\t*</\\1>\\n");
  std::string out = text;
  for (;;) {
    std::string next = std::regex_replace(out, pair, "<$1$2/>\n");
    if (next == out) return out;
    out = std::move(next);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CqvpDocument first;
  {
    CqvpParser parser;
    if (!parser.parseMemory(input, &first)) return 0;
  }
  if (first.getRoot() == nullptr) return 0;

  std::string written;
  const bool wrote = writeDocument(first, written);
#ifdef QV_FUZZ_TOLERATE_PENDING_FIXES
  if (first.getRoot()->isDefault() || qvfuzz::writtenTextHitsPendingFix(written)) return 0;
#endif
  if (!wrote) qvfuzz::fail("a document that was read cannot be written", written);

  CqvpDocument second;
  {
    CqvpParser parser;
    if (!parser.parseMemory(written, &second)) qvfuzz::fail("the written document does not read", written);
  }
  if (second.getRoot() == nullptr) qvfuzz::fail("the written document has no root", written);
  if (const std::string difference = compareTrees(*first.getRoot(), *second.getRoot()); !difference.empty())
    qvfuzz::fail(difference.c_str(), written);

  std::string again;
  if (!writeDocument(second, again)) qvfuzz::fail("the document read back cannot be written", written);
  if (again != written && again != collapseEmptyPairs(written))
    qvfuzz::fail("the second write differs from the first", written + "\n---\n" + again);
  return 0;
}
