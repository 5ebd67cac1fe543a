#include "document/CxrsParser.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <new>

#include <xercesc/framework/MemoryManager.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/sax/AttributeList.hpp>
#include <xercesc/sax/InputSource.hpp>
#include <xercesc/sax/Locator.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>

#include "document/CxmlUtf16.h"

using namespace xercesc;

// ---------------------------------------------------------------------------
// Library start and stop

namespace {

std::atomic<bool> gXercesStarted{false};
std::mutex gXercesStartLock;

// Terminates the library at unload when this library started it.
struct XercesTerminator {
  ~XercesTerminator() {
    if (gXercesStarted.load(std::memory_order_acquire)) {
      try {
        XMLPlatformUtils::Terminate();
      } catch (...) {
      }
    }
  }
} gXercesTerminator;

}  // namespace

void XercesLibraryHolder::initialize() {
  if (gXercesStarted.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(gXercesStartLock);
  if (gXercesStarted.load(std::memory_order_relaxed)) return;
  XMLPlatformUtils::Initialize(XMLUni::fgXercescDefaultLocale, nullptr, nullptr, nullptr);
  gXercesStarted.store(true, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// Text conversion (UTF-16 of the library to the wide text of the tree)

namespace {

inline void assignUtf16(std::wstring& out, const XMLCh* text, size_t length) {
  out.clear();
  cxmlAppendUtf16(out, text, length);
}

inline void assignUtf16(std::wstring& out, const XMLCh* text) {
  assignUtf16(out, text, text != nullptr ? XMLString::stringLen(text) : 0);
}

std::wstring toWide(const XMLCh* text) { return cxmlFromUtf16(text); }

inline void appendUtf16(std::wstring& out, const XMLCh* text, size_t length) { cxmlAppendUtf16(out, text, length); }

// The library's message less everything up to and including "Message:".
std::wstring cutMessage(const XMLCh* message) {
  std::wstring text = toWide(message);
  const size_t at = text.find(L"Message:");
  if (at != std::wstring::npos) text.erase(0, at + 8);
  return text;
}

// Thrown from the handler to stop the parse when nesting is too deep.
struct NestingTooDeep {};
// Thrown from the handler when the tree cannot grow (no memory).
struct TreeOutOfMemory {};
// Thrown from the handler when expansion makes the content too large.
struct ContentTooLarge {};

inline bool isFoldedSpace(XMLCh c) { return c == u' ' || c == u'\t' || c == u'\n'; }

// The parser library's memory for one parse, bounded. The library expands
// entity references inside an attribute value into one buffer before any
// handler sees the value, so the bound on expanded content must hold inside
// the library as well: past the limit an allocation fails as if memory had
// run out, and the parse stops.
//
// On such a failure the library abandons some of what it holds (it assumes
// the heap is exhausted and touches nothing more), so the manager keeps every
// block it hands out on a list and frees what is still outstanding when it is
// destroyed, after the parser: a bounded parse leaks nothing.
class BoundedMemory final : public MemoryManager {
 public:
  explicit BoundedMemory(uint64_t limit) : limit_(limit) { blocks_.prev = blocks_.next = &blocks_; }
  ~BoundedMemory() override {
    while (blocks_.next != &blocks_) {
      Block* block = blocks_.next;
      unlink(block);
      ::operator delete(block);
    }
  }
  BoundedMemory(const BoundedMemory&) = delete;
  BoundedMemory& operator=(const BoundedMemory&) = delete;

  MemoryManager* getExceptionMemoryManager() override { return XMLPlatformUtils::fgMemoryManager; }
  void* allocate(XMLSize_t size) override {
    if (size > limit_ - used_) {
      exceeded_ = true;
      throw OutOfMemoryException();
    }
    void* raw = ::operator new(size + kHeader, std::nothrow);
    if (raw == nullptr) throw OutOfMemoryException();
    auto* block = static_cast<Block*>(raw);
    block->size = size;
    block->prev = &blocks_;
    block->next = blocks_.next;
    blocks_.next->prev = block;
    blocks_.next = block;
    used_ += size;
    return static_cast<char*>(raw) + kHeader;
  }
  void deallocate(void* p) override {
    if (p == nullptr) return;
    auto* block = reinterpret_cast<Block*>(static_cast<char*>(p) - kHeader);
    used_ -= block->size;
    unlink(block);
    ::operator delete(block);
  }
  bool exceeded() const noexcept { return exceeded_; }

 private:
  // The header before every block handed out: its size and its place in the
  // list of outstanding blocks.
  struct Block {
    XMLSize_t size;
    Block* prev;
    Block* next;
  };
  static constexpr size_t kHeader =
      (sizeof(Block) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
  static void unlink(Block* block) noexcept {
    block->prev->next = block->next;
    block->next->prev = block->prev;
  }

  uint64_t limit_;
  uint64_t used_ = 0;
  bool exceeded_ = false;
  Block blocks_{};  // the list head (holds no memory)
};

}  // namespace

// ---------------------------------------------------------------------------
// CxrsParser

CxrsParser::CxrsParser(CxmlParser& owner) : owner_(owner) {}

CxrsParser::~CxrsParser() { releaseScratch(); }

void CxrsParser::releaseScratch() {
  delete scratch_;
  scratch_ = nullptr;
  for (CxmlAttribute* a : spareAttributes_) delete a;
  spareAttributes_.clear();
}

// The generic element for the next start tag: the recycled one when there is
// one (its attribute and text storage reused), else a new one.
CxmlElement* CxrsParser::takeScratchElement(const XMLCh* name) {
  CxmlElement* e = scratch_;
  if (e == nullptr) {
    e = new CxmlElement(std::wstring_view());
    if (e == nullptr) throw TreeOutOfMemory();
    scratch_ = e;
    if (e->extras() == nullptr) throw TreeOutOfMemory();
  }
  assignUtf16(nameBuffer_, name);
  e->name_.assign(nameBuffer_);
  return e;
}

// Takes back an element that createElement did not keep.
void CxrsParser::recycle(CxmlElement* element) {
  if (element != scratch_) return;
  if (!element->children_.empty() || element->extras_ == nullptr) {  // a reader changed it: really destroy it
    delete element;
    scratch_ = nullptr;
    return;
  }
  // Room first: an attribute must never be both the element's and a spare
  // one (a failed growth half way would delete it twice).
  spareAttributes_.reserve(spareAttributes_.size() + element->extras_->attributes.size());
  for (CxmlAttribute* a : element->extras_->attributes) spareAttributes_.push_back(a);
  element->extras_->attributes.clear();
  element->extras_->text.clear();
}

bool CxrsParser::parse(const InputSource& source, uint64_t inputBytes) {
  open_.clear();
  leftOutDepth_ = 0;
  errorCount_ = 0;
  delivered_ = 0;
  deliveryBudget_ = inputBytes + CxmlParser::kExpansionAllowance;
  // The library was started by CxmlParser before it made the input source.

  bool outOfMemory = false;
  bool tooDeep = false;
  bool tooLarge = false;
  bool libraryException = false;
  // Room for a few copies of the largest content the budget allows (the
  // library holds text as UTF-16), and for its own tables.
  BoundedMemory memory(8 * std::min<uint64_t>(deliveryBudget_, uint64_t{1} << 56) + (uint64_t{64} << 20));
  try {
    SAXParser parser(nullptr, &memory, nullptr);
    parser.setDocumentHandler(this);
    parser.setErrorHandler(this);
    // Nothing outside the document is read: no entity resolver, the
    // library's own fetching of external entities off, no external DTD.
    parser.setDisableDefaultEntityResolution(true);
    parser.setLoadExternalDTD(false);
    SecurityManager security;
    security.setEntityExpansionLimit(owner_.entityExpansionLimit_);
    parser.setSecurityManager(&security);
    try {
      parser.parse(source);
    } catch (const OutOfMemoryException&) {
      outOfMemory = true;
    } catch (const XMLException& e) {
      owner_.exception(toWide(e.getMessage()));
      libraryException = true;
    } catch (const NestingTooDeep&) {
      tooDeep = true;
    } catch (const ContentTooLarge&) {
      tooLarge = true;
    } catch (const TreeOutOfMemory&) {
      outOfMemory = true;
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
    }
  } catch (const OutOfMemoryException&) {
    outOfMemory = true;
  } catch (const std::bad_alloc&) {
    outOfMemory = true;
  }
  if (outOfMemory && memory.exceeded()) {  // the library's share of the budget, not the system's memory
    outOfMemory = false;
    tooLarge = true;
    line_ = 0;
  }
  if (tooDeep) {
    owner_.fatalError(line_, L" element nesting is deeper than " + std::to_wstring(owner_.maxDepth_) + L" levels");
  }
  if (tooLarge) owner_.fatalError(line_, L" the document's entities expand it beyond the allowed size");
  if (outOfMemory || tooDeep || tooLarge || libraryException) ++errorCount_;
  // Elements left open by a failed parse keep the text read so far.
  if (!outOfMemory) {
    try {
      flushPendingText();
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
    }
  }
  open_.clear();
  pendingText_.clear();
  locator_ = nullptr;
  releaseScratch();

  if (outOfMemory) owner_.status_ = CxmlParseStatus::OutOfMemory;
  else if (tooDeep) owner_.status_ = CxmlParseStatus::TooDeep;
  else if (tooLarge) owner_.status_ = CxmlParseStatus::TooLarge;
  else if (libraryException) owner_.status_ = CxmlParseStatus::LibraryException;
  else if (errorCount_ != 0) owner_.status_ = CxmlParseStatus::ParseError;
  else owner_.status_ = CxmlParseStatus::Success;
  return errorCount_ == 0;
}

void CxrsParser::setDocumentLocator(const Locator* const locator) { locator_ = locator; }

void CxrsParser::flushPendingText() {
  for (size_t i = 0; i < open_.size() && i < pendingText_.size(); ++i) {
    if (open_[i] != nullptr && !pendingText_[i].empty()) open_[i]->appendText(pendingText_[i]);
    pendingText_[i].clear();
  }
}

void CxrsParser::startElement(const XMLCh* const name, AttributeList& attributes) {
  const size_t level = open_.size() + leftOutDepth_;
  if (level >= owner_.maxDepth_) {
    line_ = locator_ != nullptr ? static_cast<uint32_t>(locator_->getLineNumber()) : 0;
    throw NestingTooDeep();
  }
  if (leftOutDepth_ == 0 && level == 1 && !owner_.leftOutTopChildren_.empty()) {
    assignUtf16(nameBuffer_, name);
    for (const std::wstring& leftOut : owner_.leftOutTopChildren_)
      if (nameBuffer_ == leftOut) {
        leftOutDepth_ = 1;
        break;
      }
    if (leftOutDepth_ != 0) {
      countLeftOutTag(name, attributes);
      return;
    }
  } else if (leftOutDepth_ != 0) {
    ++leftOutDepth_;
    countLeftOutTag(name, attributes);
    return;
  }
  CxmlElement* element = takeScratchElement(name);
  // Markup counts as delivered content too (at most what its own source
  // text takes: "<name/>", ' name=""'), so that elements multiplied through
  // entities are bounded like text.
  delivered_ += nameBuffer_.size() + 3;
  const XMLSize_t count = attributes.getLength();
  CxmlElement::AttributeList& list = element->extras_->attributes;
  if (list.capacity() < count) list.reserve(count);
  for (XMLSize_t i = 0; i < count; ++i) {
    CxmlAttribute* a;
    if (!spareAttributes_.empty()) {
      a = spareAttributes_.back();
      spareAttributes_.pop_back();
    } else {
      a = new CxmlAttribute(std::wstring_view(), std::wstring_view());
      if (a == nullptr) throw TreeOutOfMemory();
    }
    list.push_back(a);  // capacity reserved above
    assignUtf16(nameBuffer_, attributes.getName(i));
    a->name_.assign(nameBuffer_);
    assignUtf16(a->value_, attributes.getValue(i));
    delivered_ += nameBuffer_.size() + 4 + a->value_.size();
  }
  checkDelivered();
  CxmlElement* parent = level == 0 ? nullptr : open_.back();
  // Room for this level first, so that nothing can fail after createElement.
  open_.reserve(level + 1);
  if (pendingText_.size() <= level) pendingText_.resize(level + 1);
  CxmlElement* kept = owner_.createElement(element, parent);
  if (kept == element) scratch_ = nullptr;  // the tree owns it now
  else recycle(element);
  if (owner_.outOfMemory_) throw TreeOutOfMemory();
  open_.push_back(kept);
}

namespace {
// The characters a UTF-16 text becomes (a surrogate pair is one).
size_t characterCount(const XMLCh* text) noexcept {
  size_t count = 0;
  for (size_t i = 0; text[i] != 0; ++i, ++count)
    if (text[i] >= 0xD800 && text[i] <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) ++i;
  return count;
}
}  // namespace

void CxrsParser::checkDelivered() {
  if (delivered_ > deliveryBudget_) {
    line_ = locator_ != nullptr ? static_cast<uint32_t>(locator_->getLineNumber()) : 0;
    throw ContentTooLarge();
  }
}

void CxrsParser::countLeftOutTag(const XMLCh* name, AttributeList& attributes) {
  delivered_ += characterCount(name) + 3;
  const XMLSize_t count = attributes.getLength();
  for (XMLSize_t i = 0; i < count; ++i)
    delivered_ += characterCount(attributes.getName(i)) + 4 + characterCount(attributes.getValue(i));
  checkDelivered();
}

void CxrsParser::characters(const XMLCh* const chars, const XMLSize_t length) {
  if (open_.empty() || open_.back() == nullptr) return;
  // Every character counts, also white space that folding drops (entities
  // can multiply it as well) and the text of left-out elements.
  delivered_ += length;
  checkDelivered();
  if (leftOutDepth_ != 0) return;
  std::wstring& pending = pendingText_[open_.size() - 1];
  size_t first = 0;
  if (pending.empty()) {
    // Folding drops leading white space: indentation costs nothing.
    size_t i = 0;
    while (i < length && isFoldedSpace(chars[i])) ++i;
    if (i == length) return;
    first = i;
  }
  appendUtf16(pending, chars + first, length - first);
}

void CxrsParser::endElement(const XMLCh* const) {
  if (leftOutDepth_ != 0) {
    --leftOutDepth_;
    return;
  }
  if (open_.empty()) return;
  const size_t level = open_.size() - 1;
  std::wstring& pending = pendingText_[level];
  if (!pending.empty()) {
    if (open_.back() != nullptr) open_.back()->appendText(pending);
    pending.clear();
    if (pending.capacity() > (size_t{1} << 20)) std::wstring().swap(pending);
  }
  open_.pop_back();
}

void CxrsParser::warning(const SAXParseException& exc) {
  owner_.warning(static_cast<uint32_t>(exc.getLineNumber()), cutMessage(exc.getMessage()));
}

void CxrsParser::error(const SAXParseException& exc) {
  ++errorCount_;
  owner_.error(static_cast<uint32_t>(exc.getLineNumber()), cutMessage(exc.getMessage()));
}

void CxrsParser::fatalError(const SAXParseException& exc) {
  ++errorCount_;
  owner_.fatalError(static_cast<uint32_t>(exc.getLineNumber()), cutMessage(exc.getMessage()));
}
