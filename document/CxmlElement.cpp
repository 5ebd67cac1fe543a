#include "document/CxmlElement.h"

#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "document/CxmlFormatter.h"
#include "platform/common/QvUtf8.h"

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
  // each nested destructor finds an empty child list. A child without
  // children is deleted at once, while it is in the cache; the others go onto
  // the list last first, so that they come off it in document order.
  CxmlElement* pending = nullptr;
  stackChildren(children_, pending);
  while (pending != nullptr) {
    CxmlElement* e = pending;
    pending = e->nextToDestroy_;
    stackChildren(e->children_, pending);
    delete e;
  }
}

void CxmlElement::stackChildren(ChildList& children, CxmlElement*& pending) noexcept {
  // The children lie apart in memory, and each is first read here: asking
  // for the next few ahead lets their loads overlap instead of waiting on one
  // after the other.
  constexpr size_t kAhead = 8;
  CxmlElement* const* const list = children.data();
  const size_t count = children.size();
  for (size_t k = 0; k < count && k < kAhead; ++k) __builtin_prefetch(&list[count - 1 - k]->children_);
  for (size_t i = count; i-- > 0;) {
    if (i >= kAhead) __builtin_prefetch(&list[i - kAhead]->children_);
    CxmlElement* child = list[i];
    if (child->children_.empty()) {
      delete child;
    } else {
      child->nextToDestroy_ = pending;
      pending = child;
    }
  }
  children.clear();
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

CxmlElement* CxmlElement::takeChild(int index) noexcept {
  if (index < 0 || static_cast<size_t>(index) >= children_.size()) return nullptr;
  CxmlElement* child = children_[static_cast<size_t>(index)];
  children_.erase(children_.begin() + index);
  return child;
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

namespace {

// Undoes the formatter's attribute escaping (the five forms it writes).
std::string unescapeAttribute(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kForms[] = {{"&amp;", '&'}, {"&lt;", '<'},   {"&quot;", '"'},
                                                                 {"&#9;", '\t'}, {"&#10;", '\n'}, {"&#13;", '\r'}};
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == '&')
      for (const auto& [form, c] : kForms)
        if (text.substr(i, form.size()) == form) {
          out.push_back(c);
          i += form.size();
          replaced = true;
          break;
        }
    if (!replaced) out.push_back(text[i++]);
  }
  return out;
}

// The shallow copy of one element: name, attributes and text; no children.
CxmlElement* copyShallow(const CxmlElement& source) {
  std::unique_ptr<CxmlElement> copy(new CxmlElement(source.getName()));
  if (copy == nullptr) return nullptr;
  // The typed attributes, as the writer writes them: ` name="value"` pairs.
  std::ostringstream captured;
  captured.precision(17);
  {
    CxmlFormatter formatter(captured);
    source.writeAttributes(formatter);
    if (!formatter.flush()) return nullptr;
  }
  const std::string text = captured.str();
  for (size_t i = 0; i < text.size();) {
    const size_t equals = text.find("=\"", i);
    if (equals == std::string::npos) break;
    const size_t close = text.find('"', equals + 2);
    if (close == std::string::npos) break;
    const size_t nameStart = text.find_first_not_of(' ', i);
    const std::wstring name = Korveth::Nexmora::Foundation::fromUtf8(text.substr(nameStart, equals - nameStart));
    const std::wstring value = Korveth::Nexmora::Foundation::fromUtf8(
        unescapeAttribute(std::string_view(text).substr(equals + 2, close - equals - 2)));
    if (copy->addAttribute(name, value) == nullptr) return nullptr;
    i = close + 1;
  }
  for (int a = 0, n = source.getAttributeCount(); a < n; ++a)
    if (copy->addAttributeCopy(*source.getAttribute(a)) == nullptr) return nullptr;
  if (source.hasText()) copy->setText(source.getText());
  return copy.release();
}

}  // namespace

CxmlElement* cxmlDeepCopy(const CxmlElement& source) {
  try {
    std::unique_ptr<CxmlElement> root(copyShallow(source));
    if (root == nullptr) return nullptr;
    std::vector<std::pair<const CxmlElement*, CxmlElement*>> pending{{&source, root.get()}};
    while (!pending.empty()) {
      const auto [from, to] = pending.back();
      pending.pop_back();
      for (const CxmlElement* child : from->getChildren()) {
        if (child->isDefault()) continue;
        std::unique_ptr<CxmlElement> copy(copyShallow(*child));
        if (copy == nullptr || !to->addChild(copy.get())) return nullptr;
        pending.emplace_back(child, copy.release());
      }
    }
    return root.release();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
