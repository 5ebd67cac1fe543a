#include "package/ProjectXmlNormalizer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/common/QvFile.h"
#include "platform/common/QvUtf8.h"
#include "platform/filesystem/QvReplacingFile.h"

namespace Korveth::Nexmora::Data {

namespace {

// ------------------------------------------------------------------ tree pass
//
// tinyxml2 reads the document into a tree, the rules change the tree, and the
// tree is printed again. This pass defines the bytes both passes write; it
// runs for every document the streaming pass below leaves alone.

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

// Attribute values and text may hold tab, line feed and carriage return, which
// tinyxml2 prints raw; a raw one in an attribute reads back as a space, so they
// travel through the printer as markers (bytes that valid UTF-8 never holds) and
// are written as character references.
constexpr char kMarker = '\xFF';

static_assert(kNormalizerDepthExceeded == tinyxml2::XML_ELEMENT_DEPTH_EXCEEDED);
static_assert(kNormalizedForLoad == tinyxml2::XML_SUCCESS);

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
bool readDouble(const char* text, double& value) {
  if (text == nullptr) return false;
  while (*text != '\0' && std::isspace(static_cast<unsigned char>(*text))) ++text;
  if (*text == '+') ++text;
  const char* end = text + std::strlen(text);
  auto [ptr, ec] = std::from_chars(text, end, value);
  return ec == std::errc() && ptr != text;
}

std::string formatScientific(double value) {
  char buffer[64];
  auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 20);
  return ec == std::errc() ? std::string(buffer, ptr) : std::string("0.00000000000000000000e+00");
}

void copyAttribute(XMLElement* element, const char* from, const char* to, bool zeroWhenMissing) {
  double value = 0.0;
  bool ok = readDouble(element->Attribute(from), value);
  if (!ok && !zeroWhenMissing) return;
  if (!ok) value = 0.0;
  element->SetAttribute(to, formatScientific(value).c_str());
}

void copyGroup(XMLElement* element, const char* const from[3], const char* const to[3], bool save) {
  if (element == nullptr) return;
  for (int i = 0; i < 3; ++i) {
    if (save || element->Attribute(from[i]) != nullptr) copyAttribute(element, from[i], to[i], save);
  }
}

void normalizeTree(XMLDocument& doc, bool save) {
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

bool needsMarking(const char* s, bool attribute) {
  for (; *s; ++s) {
    if (*s == '\r' || (attribute && (*s == '\t' || *s == '\n'))) return true;
  }
  return false;
}

std::string marked(const char* s, bool attribute) {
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
void markWhiteSpace(XMLDocument& doc) {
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
std::string finishText(std::string_view printed) {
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

int loadDocument(XMLDocument& doc, const std::string& path) {
  Foundation::QvFilePtr file(std::fopen(path.c_str(), "rb"));
  if (!file) return tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED;
  return doc.LoadFile(file.get());
}

bool printOver(XMLDocument& doc, const std::string& path) {
  markWhiteSpace(doc);
  TabIndentPrinter printer;
  doc.Print(&printer);
  std::string text = finishText(std::string_view(printer.CStr(), static_cast<size_t>(printer.CStrSize() - 1)));
  return Foundation::replaceFileContent(Foundation::fromUtf8(path), text.data(), text.size());
}

// ------------------------------------------------------------ streaming pass
//
// The same passes without the tree: the text is read once from start to end,
// each node is printed as soon as it is read, and the rules are applied to the
// few start tags they concern. The printing follows the tree printer step by
// step (its line breaks, indentation and escaping), and the finishing step is
// done while the characters are written, so both passes give the same bytes.
// Whatever the streaming reader does not take on (markup the tree reader
// rejects or reads in a way of its own, NUL or 0xFF bytes, unusual character
// references, deep nesting) makes it give up, and the tree pass runs instead.

// Byte classes. White space is what isspace() gives in the C locale; a name
// starts with a letter, '_', ':' or a byte from 0x80 and goes on with digits,
// '.' and '-' as well.
enum : uint16_t {
  kSpace = 1,
  kNameStart = 2,
  kNameChar = 4,
  kDecoded = 8,        // changed by reading: entity start and line ends
  kStop = 16,          // NUL (also the end of the text) and 0xFF: the streaming pass gives up
  kAttrOut = 32,       // written otherwise in an attribute value
  kTextOut = 64,       // written otherwise in text
  kVerbatimOut = 128,  // written otherwise in comments, CDATA sections and the declaration
  kDoubleQuote = 256,  // the ends of values and text, and the first bytes of "?>", "-->" and "]]>"
  kSingleQuote = 512,
  kLess = 1024,
  kMarkupEnd = 2048
};

struct ByteClasses {
  uint16_t of[256] = {};
  constexpr ByteClasses() {
    for (int c : {' ', '\t', '\n', '\v', '\f', '\r'}) of[c] |= kSpace;
    for (int c = 0; c < 256; ++c) {
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (letter || c == '_' || c == ':' || (c >= 0x80 && c != 0xFF)) of[c] |= kNameStart | kNameChar;
      if ((c >= '0' && c <= '9') || c == '.' || c == '-') of[c] |= kNameChar;
    }
    for (int c : {'&', '\r', '\n'}) of[c] |= kDecoded;
    of[0] |= kStop;
    of[0xFF] |= kStop;
    for (int c : {'&', '<', '>', '"', '\'', '\t', '\n', '\r', ' '}) of[c] |= kAttrOut;
    for (int c : {'&', '<', '>', '\n', '\r', ' '}) of[c] |= kTextOut;
    for (int c : {'\n', '\r', ' '}) of[c] |= kVerbatimOut;
    of[static_cast<unsigned char>('"')] |= kDoubleQuote;
    of[static_cast<unsigned char>('\'')] |= kSingleQuote;
    of[static_cast<unsigned char>('<')] |= kLess;
    for (int c : {'?', '-', ']'}) of[c] |= kMarkupEnd;
  }
  uint16_t operator()(char c) const { return of[static_cast<unsigned char>(c)]; }
};
constexpr ByteClasses kClass;

// The output, written through a pointer into a buffer that grows on demand.
class Output {
 public:
  explicit Output(std::string& buffer, size_t expected) : buffer_(buffer) {
    buffer_.resize(expected);
    cur_ = buffer_.data();
    end_ = cur_ + buffer_.size();
  }
  // Room for n more bytes.
  void need(size_t n) {
    if (static_cast<size_t>(end_ - cur_) < n) grow(n);
  }
  void put(char c) { *cur_++ = c; }
  void put(const char* s, size_t n) {
    std::memcpy(cur_, s, n);
    cur_ += n;
  }
  void put(std::string_view s) { put(s.data(), s.size()); }
  void finish() { buffer_.resize(static_cast<size_t>(cur_ - buffer_.data())); }

 private:
  void grow(size_t n) {
    const size_t used = static_cast<size_t>(cur_ - buffer_.data());
    buffer_.resize(std::max(buffer_.size() * 2, used + n + 4096));
    cur_ = buffer_.data() + used;
    end_ = buffer_.data() + buffer_.size();
  }

  std::string& buffer_;
  char* cur_;
  char* end_;
};

// The characters of a value as the printer escapes them and the finishing step
// rewrites them: " -- " as " ; ", tab, line feed and carriage return of
// attribute values and carriage return of text as character references, line
// feeds as CR LF. Escaping makes no space and no dash, so " -- " found in the
// value is exactly " -- " found in the printed text.
template <uint16_t kKind>
void writeValue(Output& out, std::string_view value) {
  out.need(6 * value.size() + 8);
  const char* s = value.data();
  const char* const end = s + value.size();
  while (s < end) {
    const char* run = s;
    while (s < end && !(kClass(*s) & kKind)) ++s;
    out.put(run, static_cast<size_t>(s - run));
    if (s == end) break;
    const char c = *s++;
    switch (c) {
      case ' ':
        if (end - s >= 3 && s[0] == '-' && s[1] == '-' && s[2] == ' ') {
          out.put(" ; ", 3);
          s += 3;
        } else {
          out.put(' ');
        }
        break;
      case '\n':
        if (kKind == kAttrOut) out.put("&#10;", 5);
        else out.put("\r\n", 2);
        break;
      case '\r':
        if (kKind == kVerbatimOut) out.put('\r');
        else out.put("&#13;", 5);
        break;
      case '\t': out.put("&#9;", 4); break;
      case '&': out.put("&amp;", 5); break;
      case '<': out.put("&lt;", 4); break;
      case '>': out.put("&gt;", 4); break;
      case '"': out.put("&quot;", 6); break;
      default: out.put("&apos;", 6); break;
    }
  }
}

// The element printer of the tree pass, step by step: one element per line and
// one tab per depth level, except inside an element once it has had text.
class Printer {
 public:
  explicit Printer(Output& out) : out_(out) {}

  void byteOrderMark() {
    out_.need(3);
    out_.put("\xEF\xBB\xBF", 3);
  }
  void openElement(std::string_view name) {
    seal();
    out_.need(name.size() + depth_ + 4);
    if (textDepth_ < 0 && !first_) newLine(depth_);
    out_.put('<');
    out_.put(name);
    justOpened_ = true;
    first_ = false;
    ++depth_;
  }
  void attribute(std::string_view name, std::string_view value) {
    out_.need(name.size() + 3);
    out_.put(' ');
    out_.put(name);
    out_.put("=\"", 2);
    writeValue<kAttrOut>(out_, value);
    out_.put('"');
  }
  void closeElement(std::string_view name) {
    --depth_;
    out_.need(name.size() + depth_ + 8);
    if (justOpened_) {
      out_.put("/>", 2);
    } else {
      if (textDepth_ < 0) newLine(depth_);
      out_.put("</", 2);
      out_.put(name);
      out_.put('>');
    }
    if (textDepth_ == depth_) textDepth_ = -1;
    if (depth_ == 0) out_.put("\r\n", 2);
    justOpened_ = false;
  }
  void text(std::string_view value) {
    textDepth_ = depth_ - 1;
    seal();
    writeValue<kTextOut>(out_, value);
  }
  void cdata(std::string_view value) {
    textDepth_ = depth_ - 1;
    seal();
    out_.need(9);
    out_.put("<![CDATA[", 9);
    writeValue<kVerbatimOut>(out_, value);
    out_.need(3);
    out_.put("]]>", 3);
  }
  // A comment ("<!--", "-->") or the declaration ("<?", "?>").
  void markup(std::string_view open, std::string_view value, std::string_view close) {
    seal();
    out_.need(depth_ + open.size() + 2);
    if (textDepth_ < 0 && !first_) newLine(depth_);
    first_ = false;
    out_.put(open);
    writeValue<kVerbatimOut>(out_, value);
    out_.need(close.size());
    out_.put(close);
  }

 private:
  void seal() {
    if (!justOpened_) return;
    justOpened_ = false;
    out_.need(1);
    out_.put('>');
  }
  void newLine(int depth) {
    out_.put("\r\n", 2);
    for (int i = 0; i < depth; ++i) out_.put('\t');
  }

  Output& out_;
  int depth_ = 0;
  int textDepth_ = -1;
  bool justOpened_ = false;
  bool first_ = true;
};

// The elements the rules reach, known from their ancestors as they are read.
enum class Role : uint8_t { Other, Root, Nodes, Node, ViewStates, View, Camera, Rgb, Xyz };

struct Frame {
  std::string_view name;
  Role role;
  uint8_t seen;  // which first children of their name have been met
};

struct PendingAttribute {
  std::string_view name;
  std::string value;
};

// Deeper than this the streaming pass gives up; the tree reader's own limit
// (reported to callers) lies above it.
constexpr size_t kStreamingDepth = 90;

class StreamingPass {
 public:
  StreamingPass(const std::string& text, bool save, std::string& out)
      : p_(text.c_str()),
        end_(text.c_str() + text.size()),
        save_(save),
        output_(out, text.size() + text.size() / 8 + 4096),
        printer_(output_) {
    stack_.reserve(kStreamingDepth + 1);
  }

  bool run() {
    skipSpace();
    if (std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) {
      p_ += 3;
      printer_.byteOrderMark();
    }
    if (*p_ == '\0') return false;
    for (;;) {
      const char* start = p_;
      skipSpace();
      if (*p_ == '\0') break;
      if (*p_ == '<') {
        if (!markup()) return false;
      } else if (!text(start)) {
        return false;
      }
    }
    if (p_ != end_ || !stack_.empty() || !rootSeen_) return false;
    output_.finish();
    return true;
  }

 private:
  void skipSpace() {
    while (kClass(*p_) & kSpace) ++p_;
  }
  bool startsWith(std::string_view s) const { return std::strncmp(p_, s.data(), s.size()) == 0; }

  std::string_view name() {
    const char* start = p_;
    if (!(kClass(*p_) & kNameStart)) return {};
    ++p_;
    while (kClass(*p_) & kNameChar) ++p_;
    return {start, static_cast<size_t>(p_ - start)};
  }

  // Reads up to the terminator, whose first byte is of class `first`; the
  // value as the tree reader gives it, with entities resolved when `entities`.
  bool until(std::string_view terminator, uint16_t first, bool entities, std::string_view& value) {
    const char* s = p_;
    const uint16_t mask = kStop | kDecoded | first;
    bool decode = false;
    for (;;) {
      uint16_t k;
      while (!((k = kClass(*s)) & mask)) ++s;
      if (k & kStop) return false;
      if ((k & first) && *s == terminator[0]) {
        size_t i = 1;
        while (i < terminator.size() && s[i] == terminator[i]) ++i;
        if (i == terminator.size()) break;
      }
      if (k & kDecoded) decode = true;
      ++s;
    }
    value = {p_, static_cast<size_t>(s - p_)};
    p_ = s + terminator.size();
    return !decode || resolve(value, entities);
  }

  // Line ends as the tree reader folds them (CR LF, LF CR and a lone CR or LF
  // each become one LF), and the five named entities and plain character
  // references resolved. Like the tree reader, this works in place on a copy
  // of the raw text, and an '&' that starts no entity is stepped over without
  // being written: once the value has shrunk, the raw byte under the write
  // position stands in for it.
  bool resolve(std::string_view& value, bool entities) {
    scratch_.assign(value.data(), value.size());
    char* q = scratch_.data();
    const char* s = scratch_.data();
    const char* const end = s + scratch_.size();
    while (s < end) {
      const char c = *s;
      if (c == '\r' || c == '\n') {
        const char other = c == '\r' ? '\n' : '\r';
        s += (s + 1 < end && s[1] == other) ? 2 : 1;
        *q++ = '\n';
      } else if (c == '&' && entities) {
        if (!entity(s, end, q)) return false;
      } else {
        *q++ = *s++;
      }
    }
    value = {scratch_.data(), static_cast<size_t>(q - scratch_.data())};
    return true;
  }

  static bool entity(const char*& s, const char* end, char*& q) {
    if (s + 1 < end && s[1] == '#') {
      const char* r = s + 2;
      const bool hex = r < end && *r == 'x';
      if (hex) ++r;
      uint32_t code = 0;
      int digits = 0;
      for (; r < end && digits <= 7; ++r, ++digits) {
        int d = -1;
        if (*r >= '0' && *r <= '9') d = *r - '0';
        else if (hex && *r >= 'a' && *r <= 'f') d = *r - 'a' + 10;
        else if (hex && *r >= 'A' && *r <= 'F') d = *r - 'A' + 10;
        if (d < 0) break;
        code = code * (hex ? 16 : 10) + static_cast<uint32_t>(d);
      }
      if (digits == 0 || digits > (hex ? 6 : 7) || r >= end || *r != ';') return false;
      if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
      if (code < 0x80) {
        *q++ = static_cast<char>(code);
      } else if (code < 0x800) {
        *q++ = static_cast<char>(0xC0 | (code >> 6));
        *q++ = static_cast<char>(0x80 | (code & 0x3F));
      } else if (code < 0x10000) {
        *q++ = static_cast<char>(0xE0 | (code >> 12));
        *q++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *q++ = static_cast<char>(0x80 | (code & 0x3F));
      } else {
        *q++ = static_cast<char>(0xF0 | (code >> 18));
        *q++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        *q++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *q++ = static_cast<char>(0x80 | (code & 0x3F));
      }
      s = r + 1;
      return true;
    }
    static constexpr struct {
      std::string_view pattern;
      char value;
    } kEntities[] = {{"quot;", '"'}, {"amp;", '&'}, {"apos;", '\''}, {"lt;", '<'}, {"gt;", '>'}};
    const std::string_view rest(s + 1, static_cast<size_t>(end - s - 1));
    for (const auto& e : kEntities) {
      if (rest.substr(0, e.pattern.size()) == e.pattern) {
        *q++ = e.value;
        s += 1 + e.pattern.size();
        return true;
      }
    }
    ++s;
    ++q;
    return true;
  }

  bool markup() {
    if (p_[1] == '?') {
      // The declaration, taken only as the document's first node.
      if (!stack_.empty() || anyNode_) return false;
      p_ += 2;
      std::string_view value;
      if (!until("?>", kMarkupEnd, false, value)) return false;
      anyNode_ = true;
      printer_.markup("<?", value, "?>");
      return true;
    }
    if (p_[1] == '!' && p_[2] == '-' && p_[3] == '-') {
      p_ += 4;
      std::string_view value;
      if (!until("-->", kMarkupEnd, false, value)) return false;
      anyNode_ = true;
      printer_.markup("<!--", value, "-->");
      return true;
    }
    if (p_[1] == '!' && startsWith("<![CDATA[")) {
      if (stack_.empty()) return false;
      p_ += 9;
      std::string_view value;
      if (!until("]]>", kMarkupEnd, false, value)) return false;
      printer_.cdata(value);
      return true;
    }
    if (p_[1] == '!') return false;
    ++p_;
    skipSpace();
    if (*p_ == '/') {
      ++p_;
      return endTag();
    }
    return startTag();
  }

  bool endTag() {
    const std::string_view n = name();
    if (n.empty() || stack_.empty() || stack_.back().name != n) return false;
    skipSpace();
    if (*p_ != '>') return false;
    ++p_;
    stack_.pop_back();
    printer_.closeElement(n);
    return true;
  }

  Role roleOf(std::string_view n) {
    if (stack_.empty()) return n == "Korveth" ? Role::Root : Role::Other;
    Frame& parent = stack_.back();
    auto first = [&](std::string_view wanted, uint8_t bit) {
      if (n != wanted || (parent.seen & bit)) return false;
      parent.seen |= bit;
      return true;
    };
    switch (parent.role) {
      case Role::Root:
        if (first("Nodes", 1)) return Role::Nodes;
        if (first("ViewStates", 2)) return Role::ViewStates;
        return Role::Other;
      case Role::Nodes: return Role::Node;
      case Role::Node: return first("Color", 1) ? Role::Rgb : Role::Other;
      case Role::ViewStates: return Role::View;
      case Role::View: return first("Camera", 1) ? Role::Camera : Role::Other;
      case Role::Camera: return first("Eye", 1) || first("Center", 2) || first("Up", 4) ? Role::Xyz : Role::Other;
      default: return Role::Other;
    }
  }

  bool startTag() {
    const std::string_view n = name();
    if (n.empty()) return false;
    if (stack_.empty()) {
      if (rootSeen_) return false;
      rootSeen_ = true;
    }
    if (stack_.size() >= kStreamingDepth) return false;
    anyNode_ = true;
    const Role role = roleOf(n);
    const bool ruled = role == Role::Rgb || role == Role::Xyz;
    printer_.openElement(n);
    names_.clear();
    pending_.clear();
    bool closed = false;
    for (;;) {
      skipSpace();
      if (kClass(*p_) & kNameStart) {
        const std::string_view attribute = name();
        skipSpace();
        if (*p_ != '=') return false;
        ++p_;
        skipSpace();
        const char quote = *p_;
        if (quote != '"' && quote != '\'') return false;
        ++p_;
        std::string_view value;
        if (!until(std::string_view(&quote, 1), quote == '"' ? kDoubleQuote : kSingleQuote, true, value)) return false;
        for (std::string_view seen : names_) {
          if (seen == attribute) return false;
        }
        names_.push_back(attribute);
        if (ruled) pending_.push_back({attribute, std::string(value)});
        else printer_.attribute(attribute, value);
      } else if (*p_ == '>') {
        ++p_;
        break;
      } else if (*p_ == '/' && p_[1] == '>') {
        p_ += 2;
        closed = true;
        break;
      } else {
        return false;
      }
    }
    if (ruled) {
      applyRules(role == Role::Rgb);
      for (const PendingAttribute& a : pending_) printer_.attribute(a.name, a.value);
    }
    if (closed) printer_.closeElement(n);
    else stack_.push_back({n, role, 0});
    return true;
  }

  PendingAttribute* find(std::string_view n) {
    for (PendingAttribute& a : pending_) {
      if (a.name == n) return &a;
    }
    return nullptr;
  }

  // The copies of the tree pass, on the attributes of one start tag.
  void applyRules(bool rgb) {
    static const char* const lower[2][3] = {{"x", "y", "z"}, {"r", "g", "b"}};
    static const char* const upper[2][3] = {{"X", "Y", "Z"}, {"R", "G", "B"}};
    const char* const* from = save_ ? upper[rgb] : lower[rgb];
    const char* const* to = save_ ? lower[rgb] : upper[rgb];
    for (int i = 0; i < 3; ++i) {
      const PendingAttribute* source = find(from[i]);
      if (source == nullptr && !save_) continue;
      double value = 0.0;
      if (!(source != nullptr && readDouble(source->value.c_str(), value))) {
        if (!save_) continue;
        value = 0.0;
      }
      std::string text = formatScientific(value);
      if (PendingAttribute* target = find(to[i])) target->value = std::move(text);
      else pending_.push_back({to[i], std::move(text)});
    }
  }

  bool text(const char* start) {
    if (stack_.empty()) return false;
    p_ = start;
    std::string_view value;
    if (!until("<", kLess, true, value)) return false;
    --p_;  // the '<' starts the next node
    printer_.text(value);
    return true;
  }

  const char* p_;
  const char* const end_;
  const bool save_;
  Output output_;
  Printer printer_;
  std::vector<Frame> stack_;
  std::vector<std::string_view> names_;
  std::vector<PendingAttribute> pending_;
  std::string scratch_;
  bool rootSeen_ = false;
  bool anyNode_ = false;
};

// The whole file, as the tree reader would read it; false when it cannot be
// read (the tree pass then reports why).
bool readWholeFile(const std::string& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  if (ok) {
    text.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (ok && done < text.size()) {
      const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) done += static_cast<size_t>(n);
    }
  }
  ::close(fd);
  return ok;
}

// The streaming pass over the file; false when the tree pass must run.
bool streamOver(const std::string& path, bool save, bool& written) {
  std::string text, out;
  if (!readWholeFile(path, text) || !streamNormalizedProjectXml(text, save, out)) return false;
  text = std::string();
  written = Foundation::replaceFileContent(Foundation::fromUtf8(path), out.data(), out.size());
  return true;
}

}  // namespace

bool streamNormalizedProjectXml(const std::string& text, bool save, std::string& out) {
  return StreamingPass(text, save, out).run();
}

int normalizeProjectXmlForLoad(const std::wstring& path) {
  const std::string narrow = Foundation::toUtf8(path);
  bool written = false;
  if (streamOver(narrow, false, written)) return written ? kNormalizedForLoad : kNormalizerWriteFailed;
  XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
  int result = loadDocument(doc, narrow);
  if (result != tinyxml2::XML_SUCCESS) return result;
  normalizeTree(doc, false);
  return printOver(doc, narrow) ? kNormalizedForLoad : kNormalizerWriteFailed;
}

bool normalizeProjectXmlForSave(const std::wstring& path) {
  const std::string narrow = Foundation::toUtf8(path);
  bool written = false;
  if (streamOver(narrow, true, written)) return written;
  XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
  if (loadDocument(doc, narrow) != tinyxml2::XML_SUCCESS) return true;
  normalizeTree(doc, true);
  return printOver(doc, narrow);
}

}  // namespace Korveth::Nexmora::Data
