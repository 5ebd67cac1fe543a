// Reads the input as a project document, writes it, reads the written text and
// writes it again. Whatever the reader accepts, the writer must give a text
// that reads back to the same tree (every element the writer keeps, with its
// class, name, generic attributes and text) and that writes to the same bytes.
//
// One difference of the bytes follows from the writer's rule: an element whose
// children are all omitted still counts as one with children (its start and
// end tags stand on lines of their own); read back it has none and is written
// in the childless form. Only a document holding such an element may give a
// second text that differs from the first, and that text must then be stable:
// read and written once more it gives the same tree and the same bytes.
#include <cstdint>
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

// True when some element of the tree has children that the writer all omits.
bool hasOnlyOmittedChildren(const CxmlElement& root) {
  std::vector<const CxmlElement*> work{&root};
  while (!work.empty()) {
    const CxmlElement* element = work.back();
    work.pop_back();
    const auto children = writtenChildren(*element);
    if (children.empty() && element->getChildCount() > 0) return true;
    work.insert(work.end(), children.begin(), children.end());
  }
  return false;
}

// Reads the text, checks the tree against `expected` and writes it again.
std::string readAndWrite(const std::string& text, const CxmlElement& expected, CqvpDocument& document) {
  {
    CqvpParser parser;
    if (!parser.parseMemory(text, &document)) qvfuzz::fail("the written document does not read", text);
  }
  if (document.getRoot() == nullptr) qvfuzz::fail("the written document has no root", text);
  if (const std::string difference = compareTrees(expected, *document.getRoot()); !difference.empty())
    qvfuzz::fail(difference.c_str(), text);
  std::string again;
  if (!writeDocument(document, again)) qvfuzz::fail("the document read back cannot be written", text);
  return again;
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
  if (!wrote) qvfuzz::fail("a document that was read cannot be written", written);

  CqvpDocument second;
  const std::string again = readAndWrite(written, *first.getRoot(), second);
  if (again == written) return 0;
  if (!hasOnlyOmittedChildren(*first.getRoot()))
    qvfuzz::fail("the second write differs from the first", written + "\n---\n" + again);
  CqvpDocument third;
  if (readAndWrite(again, *second.getRoot(), third) != again)
    qvfuzz::fail("the third write differs from the second", again);
  return 0;
}
