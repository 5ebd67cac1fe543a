#pragma once
// The document writer: writes a document as UTF-8 XML text on a narrow
// std::ostream. Element classes write their typed attributes through the
// attribute writers below (from CxmlElement::writeAttributes); the formatter
// writes the generic attributes, the text and the children.
//
// Output: the declaration line, one tab per depth level, a line feed after
// every tag line. Text of an element without children stands between its
// tags; text of an element with children stands on its own line after the
// start tag when it ends in white space, else directly before the end tag (so
// that the reader's folding gives the same text back). Attribute values escape '&', '<' and '"' and write tab, line
// feed and carriage return as character references; element text escapes '&',
// '<' and '>' (and carriage return); characters XML 1.0 cannot hold are
// dropped. Numbers never depend on the locale: doubles in the general format
// with the stream's precision (the project writer sets 15), booleans as 1 or 0.
//
// Output is buffered: formatDocument (or flush) hands everything to the
// std::ostream and flushes it; its result tells whether every byte was taken.
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "document/CxmlDocument.h"

// Output wrapper of the formatter. Every writing operation returns the
// wrapper so that calls chain.
class CdualStream : public QvHookAllocated {
 public:
  virtual ~CdualStream();
  // Writes the first character of text (ASCII markup characters only).
  virtual CdualStream& writeChar(const wchar_t* text) = 0;
  virtual CdualStream& writeNarrowChar(char c) = 0;
  // General floating-point format with the current precision.
  virtual CdualStream& writeDouble(double value) = 0;
  // 1 or 0.
  virtual CdualStream& writeBool(bool value) = 0;
  virtual CdualStream& writeUnsigned(uint32_t value) = 0;
  virtual CdualStream& writeInt(int32_t value) = 0;
  // UTF-8 of text, no escaping.
  virtual CdualStream& writeString(std::wstring_view text) = 0;
  // Bytes as given (already UTF-8).
  virtual CdualStream& writeBytes(std::string_view bytes) = 0;
  virtual int isNarrow() const = 0;
  // `<?xml version="1.0" encoding="UTF-8"` (without its closing).
  virtual CdualStream& writeXmlDeclarationStart() = 0;
  // Sets the floating-point precision, returns the previous one.
  virtual int setPrecision(int precision) = 0;
  virtual int getPrecision() const = 0;
  // Hands buffered output on and flushes; true when the target took all of it.
  virtual bool flush() = 0;
  // False once a write to the target failed.
  virtual bool good() const = 0;
};

// CdualStream over a caller's narrow std::ostream (not owned, never closed).
// The precision is the ostream's own precision.
class CdualStreamT final : public CdualStream {
 public:
  explicit CdualStreamT(std::ostream& out);
  // Hands buffered output to the ostream; does not flush or close it.
  ~CdualStreamT() override;

  CdualStream& writeChar(const wchar_t* text) override;
  CdualStream& writeNarrowChar(char c) override;
  CdualStream& writeDouble(double value) override;
  CdualStream& writeBool(bool value) override;
  CdualStream& writeUnsigned(uint32_t value) override;
  CdualStream& writeInt(int32_t value) override;
  CdualStream& writeString(std::wstring_view text) override;
  CdualStream& writeBytes(std::string_view bytes) override;
  int isNarrow() const override { return 1; }
  CdualStream& writeXmlDeclarationStart() override;
  int setPrecision(int precision) override;
  int getPrecision() const override;
  bool flush() override;
  bool good() const override;

 private:
  friend class CxmlFormatter;  // appends escaped text straight into the buffer
  static constexpr size_t kSpillSize = 1 << 16;
  void spillIfFull() {
    if (buffer_.size() >= kSpillSize) spill();
  }
  void spill();
  std::ostream& out_;
  std::string buffer_;
  bool failed_ = false;
};

class CxmlFormatter : public QvHookAllocated {
 public:
  // Why the last formatDocument failed (getStatus).
  enum class Status {
    Success,
    StreamFailed,        // the stream refused output (disk full, closed, ...)
    InvalidName,         // an element or attribute name that XML cannot hold
    DuplicateAttribute,  // two attributes of one element with the same name
    OutOfMemory,
  };

  explicit CxmlFormatter(std::ostream& out);
  // Destroys the stream wrapper (handing on buffered output); leaves the
  // caller's ostream open.
  virtual ~CxmlFormatter();

  CxmlFormatter(const CxmlFormatter&) = delete;
  CxmlFormatter& operator=(const CxmlFormatter&) = delete;

  // Writes the declaration and the root element tree, then flushes. The root
  // is always written, also when its class would omit it as a child. True when
  // the whole document reached the stream; on false nothing written may be
  // used (getStatus says why).
  bool formatDocument(const CxmlDocument& document);
  // Writes the element with its subtree at the current depth (nothing at all
  // when its isDefault is true). Buffered: call flush() or check good().
  void writeElement(const CxmlElement& element);

  // Attribute writers: a space, the name, '=', the quoted value.
  void writeStringAttribute(std::wstring_view name, std::wstring_view value);
  void writeIntAttribute(std::wstring_view name, int32_t value);
  void writeUnsignedAttribute(std::wstring_view name, uint32_t value);
  void writeDoubleAttribute(std::wstring_view name, double value);
  void writeBoolAttribute(std::wstring_view name, bool value);
  void writeGenericAttribute(const CxmlAttribute& attribute);
  // The element text as UTF-8, escaped for character data.
  void writeRawText(std::wstring_view text);

  // Hands all output to the ostream and flushes it; true when it took all.
  bool flush();
  // False once anything went wrong (stream failure, invalid name, memory).
  bool good() const noexcept { return status_ == Status::Success && stream_.good(); }
  Status getStatus() const noexcept;

  CdualStream& getStream() noexcept { return stream_; }
  uint32_t getDepth() const noexcept { return depth_; }

 private:
  struct Frame {
    const CxmlElement* element;
    size_t next;
    bool textLast;  // the text goes before the end tag (see writeStartTag)
  };
  // What writeStartTag left for the end of the element.
  enum class OpenTag {
    Complete,     // the element was written completely (no children)
    TextWritten,  // children follow; the text, if any, stands after the start tag
    TextLast,     // children follow; the text goes directly before the end tag
  };
  OpenTag writeStartTag(const CxmlElement& element);
  void writeSubtree(const CxmlElement& element);
  void writeEndTag(const CxmlElement& element, bool textLast);
  void writeIndent();
  void writeName(std::wstring_view name);
  void beginAttribute(std::wstring_view name);
  void fail(Status status) noexcept {
    if (status_ == Status::Success) status_ = status;
  }

  CdualStreamT stream_;
  uint32_t depth_ = 0;
  Status status_ = Status::Success;
  std::vector<Frame> frames_;
  std::vector<std::wstring> attributeNames_;  // names written in the current start tag
  size_t attributeCount_ = 0;
};
