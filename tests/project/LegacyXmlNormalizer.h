#pragma once
// The normalising passes as they were before the streaming pass: tinyxml2 reads
// the whole document into a tree, the rules are applied to the tree, and the
// tree is printed again. Kept unchanged as the reference the streaming pass is
// compared with, byte for byte, by the tests and as the anchor of the package
// benchmark.
#include <tinyxml2.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/common/QvFile.h"
#include "platform/common/QvUtf8.h"
#include "platform/filesystem/QvReplacingFile.h"

namespace qvtest::legacy {

namespace detail {

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

// Attribute values and text may hold tab, line feed and carriage return, which
// tinyxml2 prints raw; a raw one in an attribute reads back as a space, so they
// travel through the printer as markers (bytes that valid UTF-8 never holds) and
// are written as character references.
inline constexpr char kMarker = '\xFF';

class TabIndentPrinter : public tinyxml2::XMLPrinter {
 public:
  TabIndentPrinter() : XMLPrinter(nullptr, false, 0) {}

 protected:
  void PrintSpace(int depth) override {
    for (int i = 0; i < depth; ++i) Write("\t", 1);
  }
};

// Reads a double the way a C-locale scanf("%lf") would: leading white space, an
// optional sign, then the longest number; trailing text is ignored.
inline bool readDouble(const char* text, double& value) {
  if (text == nullptr) return false;
  while (*text != '\0' && std::isspace(static_cast<unsigned char>(*text))) ++text;
  if (*text == '+') ++text;
  const char* end = text + std::strlen(text);
  auto [ptr, ec] = std::from_chars(text, end, value);
  return ec == std::errc() && ptr != text;
}

inline std::string formatScientific(double value) {
  char buffer[64];
  auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 20);
  return ec == std::errc() ? std::string(buffer, ptr) : std::string("0.00000000000000000000e+00");
}

inline void copyAttribute(XMLElement* element, const char* from, const char* to, bool zeroWhenMissing) {
  double value = 0.0;
  bool ok = readDouble(element->Attribute(from), value);
  if (!ok && !zeroWhenMissing) return;
  if (!ok) value = 0.0;
  element->SetAttribute(to, formatScientific(value).c_str());
}

inline void copyGroup(XMLElement* element, const char* const from[3], const char* const to[3], bool save) {
  if (element == nullptr) return;
  for (int i = 0; i < 3; ++i) {
    if (save || element->Attribute(from[i]) != nullptr) copyAttribute(element, from[i], to[i], save);
  }
}

inline void normalizeTree(XMLDocument& doc, bool save) {
  static const char* const lowerRgb[3] = {"r", "g", "b"};
  static const char* const upperRgb[3] = {"R", "G", "B"};
  static const char* const lowerXyz[3] = {"x", "y", "z"};
  static const char* const upperXyz[3] = {"X", "Y", "Z"};
  const char* const* fromRgb = save ? upperRgb : lowerRgb;
  const char* const* toRgb = save ? lowerRgb : upperRgb;
  const char* const* fromXyz = save ? upperXyz : lowerXyz;
  const char* const* toXyz = save ? lowerXyz : upperXyz;

  XMLElement* root = doc.FirstChildElement("Korveth");
  if (root == nullptr) return;
  if (XMLElement* nodes = root->FirstChildElement("Nodes")) {
    for (XMLElement* node = nodes->FirstChildElement(); node; node = node->NextSiblingElement())
      copyGroup(node->FirstChildElement("Color"), fromRgb, toRgb, save);
  }
  if (XMLElement* views = root->FirstChildElement("ViewStates")) {
    for (XMLElement* view = views->FirstChildElement(); view; view = view->NextSiblingElement()) {
      XMLElement* camera = view->FirstChildElement("Camera");
      if (camera == nullptr) continue;
      for (const char* name : {"Eye", "Center", "Up"}) copyGroup(camera->FirstChildElement(name), fromXyz, toXyz, save);
    }
  }
}

inline bool needsMarking(const char* s, bool attribute) {
  for (; *s; ++s) {
    if (*s == '\r' || (attribute && (*s == '\t' || *s == '\n'))) return true;
  }
  return false;
}

inline std::string marked(const char* s, bool attribute) {
  std::string out;
  for (; *s; ++s) {
    char c = *s;
    if (c == '\r' || (attribute && (c == '\t' || c == '\n'))) {
      out.push_back(kMarker);
      out.push_back(c == '\t' ? 'T' : c == '\n' ? 'N' : 'R');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Walks the whole tree without recursion and marks the characters that the
// printer would otherwise lose.
inline void markWhiteSpace(XMLDocument& doc) {
  tinyxml2::XMLNode* node = doc.FirstChild();
  while (node != nullptr) {
    if (XMLElement* e = node->ToElement()) {
      for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
        if (needsMarking(a->Value(), true))
          const_cast<tinyxml2::XMLAttribute*>(a)->SetAttribute(marked(a->Value(), true).c_str());
      }
    } else if (tinyxml2::XMLText* t = node->ToText()) {
      if (needsMarking(t->Value(), false)) t->SetValue(marked(t->Value(), false).c_str());
    }
    if (node->FirstChild()) {
      node = node->FirstChild();
      continue;
    }
    while (node != nullptr && node->NextSibling() == nullptr) node = node->Parent();
    if (node != nullptr) node = node->NextSibling();
  }
}

// The printed text with " -- " replaced by " ; ", markers turned into character
// references and line ends turned into CR LF.
inline std::string finishText(std::string_view printed) {
  std::string out;
  out.reserve(printed.size() + printed.size() / 16);
  for (size_t i = 0; i < printed.size(); ++i) {
    char c = printed[i];
    if (c == ' ' && printed.compare(i, 4, " -- ") == 0) {
      out.append(" ; ");
      i += 3;  // the closing space of " -- " is consumed; the search goes on after it
      continue;
    }
    if (c == kMarker && i + 1 < printed.size()) {
      char k = printed[++i];
      out.append(k == 'T' ? "&#9;" : k == 'N' ? "&#10;" : "&#13;");
      continue;
    }
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

inline int loadDocument(XMLDocument& doc, const std::string& path) {
  Korveth::Nexmora::Foundation::QvFilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) return tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED;
  return doc.LoadFile(file.get());
}

inline bool printOver(XMLDocument& doc, const std::string& path) {
  markWhiteSpace(doc);
  TabIndentPrinter printer;
  doc.Print(&printer);
  std::string text = finishText(std::string_view(printer.CStr(), static_cast<size_t>(printer.CStrSize() - 1)));
  return Korveth::Nexmora::Foundation::replaceFileContent(Korveth::Nexmora::Foundation::fromUtf8(path), text.data(),
                                                          text.size());
}

}  // namespace detail

inline int legacyNormalizeProjectXmlForLoad(const std::wstring& path) {
  using namespace detail;
  const std::string narrow = Korveth::Nexmora::Foundation::toUtf8(path);
  XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
  int result = loadDocument(doc, narrow);
  if (result != tinyxml2::XML_SUCCESS) return result;
  normalizeTree(doc, false);
  return printOver(doc, narrow) ? 0 : -1;
}

inline bool legacyNormalizeProjectXmlForSave(const std::wstring& path) {
  using namespace detail;
  const std::string narrow = Korveth::Nexmora::Foundation::toUtf8(path);
  XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
  if (loadDocument(doc, narrow) != tinyxml2::XML_SUCCESS) return true;
  normalizeTree(doc, true);
  return printOver(doc, narrow);
}

}  // namespace qvtest::legacy
