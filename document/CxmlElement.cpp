#include "document/CxmlElement.h"

#include <stdexcept>

#include "document/CxmlFormatter.h"

namespace {
[[noreturn]] void throwSubscript() { throw std::out_of_range("invalid vector subscript"); }

// Appends p to a list of owned pointers; false when the list cannot grow.
template <class List, class T>
bool append(List& list, T* p) noexcept {
  try {
    list.push_back(p);
    return true;
  } catch (...) {
    return false;
  }
}
}  // namespace

CxmlAttribute::CxmlAttribute(std::wstring_view name, std::wstring_view value) : name_(name), value_(value) {}

CxmlElement::CxmlElement(std::wstring_view name) : name_(name) {}

const std::wstring& CxmlElement::noText() noexcept {
  static const std::wstring empty;
  return empty;
}

CxmlElement::Extras* CxmlElement::extras() {
  if (extras_ == nullptr) extras_ = new Extras;
  return extras_;
}

CxmlElement::~CxmlElement() {
  if (extras_ != nullptr) {
    for (CxmlAttribute* a : extras_->attributes) delete a;
    delete extras_;
  }
  // Destroy the descendants without recursion: every child's own children are
  // moved onto an intrusive work list before the child itself is deleted, so
  // each nested destructor finds an empty child list.
  CxmlElement* pending = nullptr;
  for (CxmlElement* c : children_) {
    c->nextToDestroy_ = pending;
    pending = c;
  }
  children_.clear();
  while (pending != nullptr) {
    CxmlElement* e = pending;
    pending = e->nextToDestroy_;
    for (CxmlElement* c : e->children_) {
      c->nextToDestroy_ = pending;
      pending = c;
    }
    e->children_.clear();
    delete e;
  }
}

CxmlAttribute* CxmlElement::getAttribute(int index) const {
  if (index < 0 || index >= getAttributeCount()) throwSubscript();
  return extras_->attributes[static_cast<size_t>(index)];
}

CxmlAttribute* CxmlElement::addAttribute(std::wstring_view name, std::wstring_view value) {
  CxmlAttribute* a;
  try {
    a = new CxmlAttribute(name, value);
  } catch (const std::bad_alloc&) {  // the strings' own storage
    return nullptr;
  }
  if (a == nullptr) return nullptr;
  Extras* x = extras();
  if (x != nullptr && append(x->attributes, a)) return a;
  delete a;
  return nullptr;
}

CxmlAttribute* CxmlElement::addAttributeCopy(const CxmlAttribute& attribute) {
  return addAttribute(attribute.getName(), attribute.getValue());
}

CxmlElement* CxmlElement::getChild(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= children_.size()) throwSubscript();
  return children_[static_cast<size_t>(index)];
}

bool CxmlElement::addChild(CxmlElement* child) {
  if (child == nullptr) return false;
  return append(children_, child);
}

bool CxmlElement::isDefault() const { return false; }

void CxmlElement::writeAttributes(CxmlFormatter&) const {}

void CxmlElement::setText(std::wstring_view text) {
  if (text.empty() && extras_ == nullptr) return;
  Extras* x = extras();
  if (x == nullptr) throw std::bad_alloc();
  x->text.assign(text);
}

bool CxmlElement::hasText() const { return extras_ != nullptr && !extras_->text.empty(); }

void CxmlElement::writeText(CxmlFormatter& formatter) const { formatter.writeRawText(getText()); }

void CxmlElement::appendText(std::wstring_view chunk) {
  if (extras_ == nullptr) {
    // Nothing to hold for white space alone (it folds to nothing).
    bool blank = true;
    for (wchar_t c : chunk) {
      if (c != L' ' && c != L'\t' && c != L'\n') {
        blank = false;
        break;
      }
    }
    if (blank) return;
  }
  Extras* x = extras();
  if (x == nullptr) throw std::bad_alloc();
  foldWhiteSpace(chunk, x->text);
}

void CxmlElement::foldWhiteSpace(std::wstring_view chunk, std::wstring& out) {
  const wchar_t* p = chunk.data();
  const wchar_t* const end = p + chunk.size();
  // Leading white space vanishes.
  while (p != end && (*p == L' ' || *p == L'\t' || *p == L'\n')) ++p;
  if (p == end) return;
  out.reserve(out.size() + static_cast<size_t>(end - p));
  size_t counter = 0;
  while (p != end) {
    // A run of ordinary characters is appended in one piece.
    const wchar_t* run = p;
    while (p != end && *p != L' ' && *p != L'\t' && *p != L'\n') ++p;
    out.append(run, static_cast<size_t>(p - run));
    counter += static_cast<size_t>(p - run);
    if (p == end) break;
    // A run of white space becomes one separator.
    while (p != end && (*p == L' ' || *p == L'\t' || *p == L'\n')) ++p;
    if (counter < 80) {
      out.push_back(L' ');
      ++counter;
    } else {
      out.push_back(L'\n');
      counter = 0;
    }
  }
}
