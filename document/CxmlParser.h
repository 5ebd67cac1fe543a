#pragma once
// The document reader: runs the Xerces-C SAX parser over a file and builds a
// tree of CxmlElement into a target document. For every start tag it builds a
// generic element with all its attributes and asks createElement what to keep;
// derived readers (the project document reader) override createElement to
// replace the generic element by one of their own classes.
//
// The character data of an element (all of it between its start and end tag,
// across references, CDATA sections, comments and child elements) reaches the
// element in one CxmlElement::appendText call at its end tag, so that white
// space folds the same way wherever the document's markup splits it.
//
// Documents are untrusted: no DTD is loaded, no external entity is resolved,
// entity expansion is bounded and so is element nesting (a deeper document
// fails to parse).
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "document/CxmlDocument.h"
#include "document/CxmlTranscoder.h"

// Why the last parse failed (CxmlParser::getStatus).
enum class CxmlParseStatus {
  Success,           // no error reported
  ParseError,        // the parser library reported an error or fatal error
                     // (malformed or truncated text, entity limit, unreadable file)
  LibraryException,  // the parser library raised an exception (e.g. it could not start)
  TooDeep,           // element nesting beyond getMaxDepth()
  OutOfMemory,       // an allocation failed while building the tree
  TooLarge,          // entity references or attribute defaults expand the
                     // document far beyond its own size
  NoDocument,        // parse was given no target document
};

class CxmlParser : public CxmlTranscoder {
 public:
  static constexpr uint32_t kDefaultMaxDepth = 1000;
  static constexpr uint32_t kDefaultEntityExpansionLimit = 10000;
  static constexpr uint64_t kExpansionAllowance = uint64_t{16} << 20;

  CxmlParser() = default;
  ~CxmlParser() override;

  CxmlParser(const CxmlParser&) = delete;
  CxmlParser& operator=(const CxmlParser&) = delete;

  // Parses the file at path (UTF-8 on the file system) into document, which
  // receives the tree as far as it was built, also on failure. True exactly
  // when the parser library reported no error (warnings do not count) and
  // nothing else went wrong.
  bool parse(std::wstring_view path, CxmlDocument* document);
  bool parse(std::wstring_view path, CxmlDocument& document) { return parse(path, &document); }
  // The same over a document held in memory (systemId names it in messages).
  bool parseMemory(std::string_view bytes, CxmlDocument* document, std::wstring_view systemId = L"memory");

  // Called for every start tag with the freshly parsed generic element (all
  // attributes of the tag as generic attributes, in document order) and its
  // parent (null for a top-level element). Returns the element to keep (it
  // then becomes the parent of the elements inside it) or null to refuse it
  // with its whole subtree. When the result is not the given element, the
  // reader destroys the given element afterwards; derived readers copy from it
  // what they need and must not keep it or point into it.
  // The base links the element: with a parent it is appended to the parent's
  // children; without one it becomes the document's root when there is none,
  // else it is refused (null).
  // When an element cannot be made or linked for want of memory, an override
  // calls noteOutOfMemory() and returns null: the parse stops and fails.
  virtual CxmlElement* createElement(CxmlElement* element, CxmlElement* parent);

  // Reports of the parser library (message text after "Message:"). The base
  // hooks do nothing.
  virtual void warning(uint32_t line, const std::wstring& message);
  virtual void error(uint32_t line, const std::wstring& message);
  virtual void fatalError(uint32_t line, const std::wstring& message);
  virtual void exception(const std::wstring& message);

  // The target document of the current or last parse (not owned).
  CxmlDocument* getDocument() const noexcept { return document_; }

  // Makes the current parse stop and fail with OutOfMemory.
  void noteOutOfMemory() noexcept { outOfMemory_ = true; }

  // Outcome of the last parse.
  CxmlParseStatus getStatus() const noexcept { return status_; }

  // Bounds for untrusted documents. Nesting deeper than maxDepth elements
  // fails the parse with TooDeep; more than the entity expansion limit of
  // references to declared entities fails it with ParseError; text (white
  // space included), markup and attribute values exceeding the document's own
  // size by more than kExpansionAllowance characters fail it with TooLarge.
  void setMaxDepth(uint32_t depth) noexcept { maxDepth_ = depth; }
  uint32_t getMaxDepth() const noexcept { return maxDepth_; }
  void setEntityExpansionLimit(uint32_t limit) noexcept { entityExpansionLimit_ = limit; }
  uint32_t getEntityExpansionLimit() const noexcept { return entityExpansionLimit_; }

  // Children of the top-level element with one of these names are left out
  // of the tree with their whole subtrees (for a reader that never looks at
  // them): no element of theirs is made, createElement is not called for
  // them, and their text goes nowhere. They are still parsed, so errors in
  // them fail the parse, and they count towards the bounds above as before.
  void setLeftOutTopChildren(std::vector<std::wstring> names) { leftOutTopChildren_ = std::move(names); }
  const std::vector<std::wstring>& getLeftOutTopChildren() const noexcept { return leftOutTopChildren_; }

 private:
  friend class CxrsParser;
  bool prepare(CxmlDocument* document);
  bool startLibrary();
  bool run(const void* source, uint64_t inputBytes, CxmlDocument* document);

  CxmlDocument* document_ = nullptr;
  CxmlParseStatus status_ = CxmlParseStatus::Success;
  bool outOfMemory_ = false;
  uint32_t maxDepth_ = kDefaultMaxDepth;
  uint32_t entityExpansionLimit_ = kDefaultEntityExpansionLimit;
  std::vector<std::wstring> leftOutTopChildren_;
};
