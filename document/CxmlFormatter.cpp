#include "document/CxmlFormatter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

#include <xercesc/util/XMLChar.hpp>

#include "document/CxmlUtf16.h"
#include "platform/common/QvUtf8.h"

namespace {

using Korveth::Nexmora::Foundation::appendUtf8;

constexpr std::string_view kDeclarationStart = "<?xml version=\"1.0\" encoding=\"UTF-8\"";

inline char32_t codePoint(wchar_t w) { return static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(w)); }

// Characters of XML 1.0: #x9 | #xA | #xD | [#x20-#xD7FF] | [#xE000-#xFFFD] | [#x10000-#x10FFFF].
inline bool isXmlChar(char32_t c) {
  if (c < 0x20) return c == 0x9 || c == 0xA || c == 0xD;
  if (c <= 0xD7FF) return true;
  if (c < 0xE000) return false;
  if (c <= 0xFFFD) return true;
  return c >= 0x10000 && c <= 0x10FFFF;
}

// Escaping of one value; the markup replacements are ASCII. The common case (a
// run of plain ASCII) is copied without per-character branching on the table.
enum class Context { Attribute, Text };

template <Context kContext>
void appendEscaped(std::string& out, std::wstring_view text) {
  for (wchar_t w : text) {
    const char32_t c = codePoint(w);
    if (c >= 0x80) {
      if (isXmlChar(c)) appendUtf8(out, c);
      continue;  // not representable in XML 1.0: dropped
    }
    switch (c) {
      case '&': out.append("&amp;"); break;
      case '<': out.append("&lt;"); break;
      case '\r': out.append("&#13;"); break;
      case '"':
        if constexpr (kContext == Context::Attribute) out.append("&quot;");
        else out.push_back('"');
        break;
      case '>':
        if constexpr (kContext == Context::Text) out.append("&gt;");
        else out.push_back('>');
        break;
      case '\t':
        if constexpr (kContext == Context::Attribute) out.append("&#9;");
        else out.push_back('\t');
        break;
      case '\n':
        if constexpr (kContext == Context::Attribute) out.append("&#10;");
        else out.push_back('\n');
        break;
      default:
        if (c >= 0x20) out.push_back(static_cast<char>(c));
        break;  // other control characters: dropped
    }
  }
}

// True when name is an XML 1.0 Name (namespaces are not processed: ':' is an
// ordinary name character). ASCII names are checked here; others by the
// parser library's own tables, so that the reader accepts what passes.
bool isValidName(std::wstring_view name) {
  if (name.empty()) return false;
  bool ascii = true;
  for (size_t i = 0; i < name.size(); ++i) {
    const char32_t c = codePoint(name[i]);
    if (c >= 0x80) {
      ascii = false;
      break;
    }
    const bool start = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
    const bool inner = start || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (i == 0 ? !start : !inner) return false;
  }
  if (ascii) return true;
  for (wchar_t w : name) {
    const char32_t c = codePoint(w);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  }
  const std::u16string utf16 = cxmlToUtf16(name);
  return xercesc::XMLChar1_0::isValidName(reinterpret_cast<const XMLCh*>(utf16.c_str()), utf16.size());
}

}  // namespace

// ---------------------------------------------------------------------------
// CdualStream / CdualStreamT

CdualStream::~CdualStream() = default;

CdualStreamT::CdualStreamT(std::ostream& out) : out_(out) {
  try {
    buffer_.reserve(kSpillSize + 4096);
  } catch (const std::bad_alloc&) {
    // Runs with a smaller buffer; growth failures surface on the writes.
  }
}

CdualStreamT::~CdualStreamT() {
  try {
    spill();
  } catch (...) {
  }
}

void CdualStreamT::spill() {
  if (buffer_.empty()) return;
  if (!failed_) {
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    if (!out_) failed_ = true;
  }
  buffer_.clear();
}

CdualStream& CdualStreamT::writeChar(const wchar_t* text) {
  if (text != nullptr && *text != 0) {
    const char32_t c = codePoint(*text);
    if (c < 0x80) buffer_.push_back(static_cast<char>(c));
    else if (isXmlChar(c)) appendUtf8(buffer_, c);
  }
  spillIfFull();
  return *this;
}

CdualStream& CdualStreamT::writeNarrowChar(char c) {
  buffer_.push_back(c);
  spillIfFull();
  return *this;
}

namespace {
// The text of value in scientific notation with `precision` significant
// digits, the last one lowered by one unit (the digits of a value that
// rounding carried above the largest double), without the trailing zeros of
// the fraction, as the general format writes it. Returns the end of the text.
char* towardZero(char* text, size_t size, double value, int precision) {
  if (precision < 1) precision = 1;
  const auto result = std::to_chars(text, text + size, value, std::chars_format::scientific, precision - 1);
  char* exponent = std::find(text, result.ptr, 'e');
  // Lower the last digit of the mantissa, borrowing from the digits before.
  for (char* d = exponent - 1; d >= text; --d) {
    if (*d == '.') continue;
    if (*d < '0' || *d > '9') break;
    if (*d != '0') {
      --*d;
      break;
    }
    *d = '9';
  }
  // Trailing zeros of the fraction, and a fraction left empty, go.
  char* end = exponent;
  if (std::find(text, exponent, '.') != exponent) {
    while (end[-1] == '0') --end;
    if (end[-1] == '.') --end;
  }
  const size_t tail = static_cast<size_t>(result.ptr - exponent);
  std::memmove(end, exponent, tail);
  return end + tail;
}
}  // namespace

CdualStream& CdualStreamT::writeDouble(double value) {
  // The general format with the stream's precision, as printf's %g: the same
  // text an ostream in the classic locale writes, whatever the locale is.
  std::streamsize precision = out_.precision();
  if (precision < 0) precision = 6;
  if (precision > 1000) precision = 1000;
  char text[1100];
  auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, static_cast<int>(precision));
  if (result.ec == std::errc()) {
    // Rounded to the precision, a value near the largest double can come out
    // above it ("1.79769313486232e+308"), a text that reads back as infinity.
    // The nearest text of that precision inside the finite range is written
    // then: the same digits rounded toward zero.
    if (std::fabs(value) >= 1e308 && std::isfinite(value)) {
      double back = 0.0;
      if (std::from_chars(text, result.ptr, back).ec == std::errc::result_out_of_range)
        result.ptr = towardZero(text, sizeof text, value, static_cast<int>(precision));
    }
    buffer_.append(text, static_cast<size_t>(result.ptr - text));
  }
  spillIfFull();
  return *this;
}

CdualStream& CdualStreamT::writeBool(bool value) {
  buffer_.push_back(value ? '1' : '0');
  spillIfFull();
  return *this;
}

namespace {
// Decimal digits of an integer, with a minus sign when negative.
template <class Integer>
void appendDecimal(std::string& out, Integer value) {
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, value);
  out.append(text, static_cast<size_t>(result.ptr - text));
}
}  // namespace

CdualStream& CdualStreamT::writeUnsigned(uint32_t value) {
  appendDecimal(buffer_, value);
  spillIfFull();
  return *this;
}

CdualStream& CdualStreamT::writeInt(int32_t value) {
  appendDecimal(buffer_, value);
  spillIfFull();
  return *this;
}

CdualStream& CdualStreamT::writeString(std::wstring_view text) {
  for (wchar_t w : text) {
    const char32_t c = codePoint(w);
    if (c < 0x80) buffer_.push_back(static_cast<char>(c));
    else appendUtf8(buffer_, (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) ? char32_t{0xFFFD} : c);
  }
  spillIfFull();
  return *this;
}

CdualStream& CdualStreamT::writeBytes(std::string_view bytes) {
  buffer_.append(bytes);
  spillIfFull();
  return *this;
}

CdualStream& CdualStreamT::writeXmlDeclarationStart() { return writeBytes(kDeclarationStart); }

int CdualStreamT::setPrecision(int precision) { return static_cast<int>(out_.precision(precision)); }

int CdualStreamT::getPrecision() const { return static_cast<int>(out_.precision()); }

bool CdualStreamT::flush() {
  spill();
  if (!failed_) {
    out_.flush();
    if (!out_) failed_ = true;
  }
  return !failed_;
}

bool CdualStreamT::good() const { return !failed_ && static_cast<bool>(out_); }

// ---------------------------------------------------------------------------
// CxmlFormatter

CxmlFormatter::CxmlFormatter(std::ostream& out) : stream_(out) {}

CxmlFormatter::~CxmlFormatter() = default;

CxmlFormatter::Status CxmlFormatter::getStatus() const noexcept {
  if (status_ != Status::Success) return status_;
  return stream_.good() ? Status::Success : Status::StreamFailed;
}

bool CxmlFormatter::flush() {
  const bool ok = stream_.flush();
  return ok && status_ == Status::Success;
}

bool CxmlFormatter::formatDocument(const CxmlDocument& document) {
  try {
    stream_.writeXmlDeclarationStart();
    const CxmlElement* root = document.getRoot();
    const std::wstring& dtd = document.getDtdName();
    if (root != nullptr && !dtd.empty()) {
      // The system literal takes either quote; a name holding both has no form.
      const bool hasQuote = dtd.find(L'"') != std::wstring::npos;
      if (hasQuote && dtd.find(L'\'') != std::wstring::npos) fail(Status::InvalidName);
      if (!isValidName(root->getName())) fail(Status::InvalidName);
      const char quote = hasQuote ? '\'' : '"';
      stream_.writeBytes("?>\n<!DOCTYPE ");
      stream_.writeString(root->getName());
      stream_.writeBytes(" SYSTEM ");
      stream_.writeNarrowChar(quote);
      // A system literal is not parsed for references: the name goes as is,
      // less what XML cannot hold.
      std::string literal;
      for (wchar_t w : dtd) {
        const char32_t c = codePoint(w);
        if (isXmlChar(c)) appendUtf8(literal, c);
      }
      stream_.writeBytes(literal);
      stream_.writeBytes(".dtd");
      stream_.writeNarrowChar(quote);
      stream_.writeBytes(">\n");
      writeSubtree(*root);
    } else {
      stream_.writeBytes(" standalone=\"yes\"?>\n");
      if (root != nullptr) writeSubtree(*root);
    }
  } catch (const std::bad_alloc&) {
    fail(Status::OutOfMemory);
  }
  const bool flushed = stream_.flush();
  return flushed && status_ == Status::Success;
}

void CxmlFormatter::writeIndent() {
  std::string& out = stream_.buffer_;
  out.append(depth_, '\t');
}

void CxmlFormatter::writeName(std::wstring_view name) {
  if (!isValidName(name)) fail(Status::InvalidName);
  stream_.writeString(name);
}

// Writes indentation, "<name", the typed and the generic attributes, and
// either the whole element (no children: returns 0) or its start tag.
//
// An element with children and text writes the text on its own line after
// the start tag. The reader folds the line feed and indentation that follow
// into the text, which is harmless when the text already ends in white space
// (the usual case for text read from a document). A text that does not end in
// white space would gain a separator on the way back; it is written directly
// before the end tag instead, where the indentation before it is leading white
// space and vanishes (TextLast).
CxmlFormatter::OpenTag CxmlFormatter::writeStartTag(const CxmlElement& element) {
  writeIndent();
  std::string& out = stream_.buffer_;
  out.push_back('<');
  writeName(element.getName());
  attributeCount_ = 0;
  element.writeAttributes(*this);
  for (int i = 0, n = element.getAttributeCount(); i < n; ++i) writeGenericAttribute(*element.getAttribute(i));
  if (element.getChildCount() == 0) {
    if (element.hasText()) {
      out.push_back('>');
      element.writeText(*this);
      out.append("</");
      stream_.writeString(element.getName());
      out.append(">\n");
    } else {
      out.append("/>\n");
    }
    stream_.spillIfFull();
    return OpenTag::Complete;
  }
  out.append(">\n");
  OpenTag result = OpenTag::TextWritten;
  if (element.hasText()) {
    const std::wstring& text = element.getText();
    const wchar_t last = text.empty() ? L' ' : text.back();
    if (last == L' ' || last == L'\t' || last == L'\n') {
      element.writeText(*this);
      stream_.buffer_.push_back('\n');
    } else {
      result = OpenTag::TextLast;
    }
  }
  stream_.spillIfFull();
  return result;
}

void CxmlFormatter::writeEndTag(const CxmlElement& element, bool textLast) {
  writeIndent();
  if (textLast) element.writeText(*this);
  stream_.buffer_.append("</");
  stream_.writeString(element.getName());
  stream_.buffer_.append(">\n");
  stream_.spillIfFull();
}

void CxmlFormatter::writeElement(const CxmlElement& element) {
  if (!element.isDefault()) writeSubtree(element);
}

// The element and its subtree, whatever the element's own isDefault says
// (descendants that are default are left out).
void CxmlFormatter::writeSubtree(const CxmlElement& element) {
  // Walks the tree with an explicit stack, so that any depth can be written.
  const uint32_t startDepth = depth_;
  const size_t base = frames_.size();
  try {
    OpenTag open = writeStartTag(element);
    if (open == OpenTag::Complete) return;
    frames_.push_back({&element, 0, open == OpenTag::TextLast});
    ++depth_;
    while (frames_.size() > base) {
      Frame& top = frames_.back();
      std::span<CxmlElement* const> children = top.element->getChildren();
      if (top.next < children.size()) {
        const CxmlElement* child = children[top.next++];
        if (child->isDefault()) continue;
        open = writeStartTag(*child);
        if (open != OpenTag::Complete) {
          frames_.push_back({child, 0, open == OpenTag::TextLast});
          ++depth_;
        }
      } else {
        --depth_;
        const Frame done = top;
        frames_.pop_back();
        writeEndTag(*done.element, done.textLast);
      }
    }
  } catch (const std::bad_alloc&) {
    fail(Status::OutOfMemory);
    frames_.resize(base);
    depth_ = startDepth;
  }
}

void CxmlFormatter::beginAttribute(std::wstring_view name) {
  if (!isValidName(name)) fail(Status::InvalidName);
  for (size_t i = 0; i < attributeCount_; ++i) {
    if (attributeNames_[i] == name) {
      fail(Status::DuplicateAttribute);
      break;
    }
  }
  if (attributeCount_ < attributeNames_.size()) attributeNames_[attributeCount_].assign(name);
  else attributeNames_.emplace_back(name);
  ++attributeCount_;
  std::string& out = stream_.buffer_;
  out.push_back(' ');
  stream_.writeString(name);
  out.append("=\"");
}

void CxmlFormatter::writeStringAttribute(std::wstring_view name, std::wstring_view value) {
  beginAttribute(name);
  appendEscaped<Context::Attribute>(stream_.buffer_, value);
  stream_.buffer_.push_back('"');
  stream_.spillIfFull();
}

void CxmlFormatter::writeIntAttribute(std::wstring_view name, int32_t value) {
  beginAttribute(name);
  stream_.writeInt(value);
  stream_.writeNarrowChar('"');
}

void CxmlFormatter::writeUnsignedAttribute(std::wstring_view name, uint32_t value) {
  beginAttribute(name);
  stream_.writeUnsigned(value);
  stream_.writeNarrowChar('"');
}

void CxmlFormatter::writeDoubleAttribute(std::wstring_view name, double value) {
  beginAttribute(name);
  stream_.writeDouble(value);
  stream_.writeNarrowChar('"');
}

void CxmlFormatter::writeBoolAttribute(std::wstring_view name, bool value) {
  beginAttribute(name);
  stream_.writeBool(value);
  stream_.writeNarrowChar('"');
}

void CxmlFormatter::writeGenericAttribute(const CxmlAttribute& attribute) {
  writeStringAttribute(attribute.getName(), attribute.getValue());
}

void CxmlFormatter::writeRawText(std::wstring_view text) {
  appendEscaped<Context::Text>(stream_.buffer_, text);
  stream_.spillIfFull();
}
