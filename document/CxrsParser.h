#pragma once
// The SAX handler behind CxmlParser, and the process-wide start of the
// Xerces-C library. Internal to the document reader.
#include <cstdint>
#include <string>
#include <vector>

#include <xercesc/sax/HandlerBase.hpp>

#include "document/CxmlParser.h"

// Starts the parser library once per process (safe when several threads make
// their first parse at the same moment) and terminates it at unload when it
// was started.
class XercesLibraryHolder {
 public:
  // Starts the library if it is not started yet; throws the library's
  // XMLException when it cannot start (the next call tries again).
  static void initialize();
};

class CxrsParser : public xercesc::HandlerBase {
 public:
  explicit CxrsParser(CxmlParser& owner);
  ~CxrsParser() override;

  CxrsParser(const CxrsParser&) = delete;
  CxrsParser& operator=(const CxrsParser&) = delete;

  // Parses the given xercesc::InputSource of inputBytes bytes; true when no
  // error was counted.
  bool parse(const xercesc::InputSource& source, uint64_t inputBytes);

  // Document handler.
  void startElement(const XMLCh* const name, xercesc::AttributeList& attributes) override;
  void characters(const XMLCh* const chars, const XMLSize_t length) override;
  void endElement(const XMLCh* const name) override;
  // Error handler.
  void warning(const xercesc::SAXParseException& exc) override;
  void error(const xercesc::SAXParseException& exc) override;
  void fatalError(const xercesc::SAXParseException& exc) override;
  void setDocumentLocator(const xercesc::Locator* const locator) override;

  int getErrorCount() const noexcept { return errorCount_; }

 private:
  CxmlElement* takeScratchElement(const XMLCh* name);
  void recycle(CxmlElement* element);
  void releaseScratch();

  void flushPendingText();
  // Fails the parse with ContentTooLarge once the delivered characters exceed
  // the budget.
  void checkDelivered();
  // Counts a left-out element's tag as startElement counts a kept one's.
  void countLeftOutTag(const XMLCh* name, xercesc::AttributeList& attributes);

  CxmlParser& owner_;
  std::vector<CxmlElement*> open_;
  // Character data of each open element, gathered across references, CDATA
  // sections, comments and child elements, and folded once at its end tag.
  std::vector<std::wstring> pendingText_;
  // Characters delivered (text and attribute values) and their bound.
  uint64_t delivered_ = 0;
  uint64_t deliveryBudget_ = 0;
  int errorCount_ = 0;
  const xercesc::Locator* locator_ = nullptr;
  uint32_t line_ = 0;                            // where nesting became too deep
  CxmlElement* scratch_ = nullptr;               // reused generic element
  std::vector<CxmlAttribute*> spareAttributes_;  // reused generic attributes
  std::wstring nameBuffer_;                      // names on their way in
  size_t leftOutDepth_ = 0;                      // open elements of a left-out subtree
};
