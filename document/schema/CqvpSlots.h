#pragma once
// Building blocks of the generated element classes: the list slot, the slot
// rules that link a child into its parent, the builders, the tests behind the
// omission rules, the exact name comparison and the reader factories' common
// steps (placing the typed element, reading its typed attributes). The
// generated code is the schema's data plus calls of these.
#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "document/CxmlElement.h"
#include "document/CxmlParser.h"
#include "geometry/GeometryHooks.h"

// A typed list slot: non-owning pointers to children that the generic child
// list owns, in the order they were linked.
template <class T>
class CqvpSlotList : public std::vector<T*, CxmlArenaAllocator<T*>> {
 public:
  // Appends the child; false (and the list unchanged) when memory runs out.
  // The child stays in its parent's generic child list either way.
  bool append(T* child) noexcept {
    try {
      this->push_back(child);
      return true;
    } catch (...) {
      return false;
    }
  }
};

// A single slot is "empty or holds an omitted child".
template <class T>
inline bool cqvpSlotOmitted(const T* child) {
  return child == nullptr || child->isDefault();
}
// A list slot is when every child in it is omitted (or it is empty).
template <class T>
inline bool cqvpSlotOmitted(const CqvpSlotList<T>& list) {
  for (const T* child : list)
    if (!child->isDefault()) return false;
  return true;
}

template <class T>
inline bool cqvpSlotEmpty(const T* child) {
  return child == nullptr;
}
template <class T>
inline bool cqvpSlotEmpty(const CqvpSlotList<T>& list) {
  return list.empty();
}

// Whole, exact, case-sensitive comparison of a name with a literal.
template <std::size_t N>
inline bool cqvpNameIs(const std::wstring& name, const wchar_t (&literal)[N]) noexcept {
  return name.size() == N - 1 && std::wmemcmp(name.data(), literal, N - 1) == 0;
}

// ---------------------------------------------------------------------------
// Enum tables

// One text table of the enumerated attributes (kCqvpEnums in CqvpEnums.h), for
// code that walks them all.
struct CqvpEnumTable {
  std::wstring_view name;
  std::uint32_t (*value)(std::wstring_view text) noexcept;  // the table's other for an unknown text
  std::wstring_view (*text)(std::uint32_t value) noexcept;  // empty for a value outside the table
};
// A named converter of an element class and the table it converts by
// (kCqvpEnumConverters in CqvpElements.h).
struct CqvpEnumConverter {
  std::wstring_view name;  // "Class::converter"
  std::wstring_view table;
  std::uint32_t (*convert)(std::wstring_view text) noexcept;
};

// ---------------------------------------------------------------------------
// Slot rules

// A single slot takes the child only while it is empty and, for a slot of an
// alternative group, only while every other slot of its group is empty too.
// Always true: a refused child simply stays generic in the child list.
template <class T, class... Other>
inline bool cqvpLink(T*& slot, T* child, Other* const&... others) noexcept {
  if (slot == nullptr && ((others == nullptr) && ...)) slot = child;
  return true;
}
// A list slot appends the child; false when the list could not grow.
template <class T>
inline bool cqvpLink(CqvpSlotList<T>& list, T* child) noexcept {
  return list.append(child);
}

// A builder: a new child of class T, appended to parent's child list (which
// owns it) and linked into slot by the slot rule. Null when memory runs out
// (nothing is then appended). A list slot that cannot grow keeps the child in
// the child list only.
template <class T, class Slot, class... Other>
T* cqvpAddChild(CxmlElement& parent, Slot& slot, Other* const&... others) {
  auto* child = new T();
  if (child == nullptr) return nullptr;
  if (!parent.addChild(child)) {  // the list could not grow: the child is still ours
    delete child;
    return nullptr;
  }
  cqvpLink(slot, child, others...);
  return child;
}

// ---------------------------------------------------------------------------
// Reader factories

// Places a typed element made by a reader factory: without a parent it becomes
// the document's root, else parent's last child. False when it could not be
// placed; typed is then destroyed, and the parse is marked out of memory when
// a parent's child list could not grow (a dropped child must fail the parse).
bool cqvpPlace(CxmlParser& parser, CxmlElement* typed, CxmlElement* parent);

// The first step of every reader factory: a new element of class T, placed by
// cqvpPlace; null when the element is refused (a second top-level element, no
// target document) or memory runs out (then the parse fails: a generic stand-in
// would hide the element from the typed model).
template <class T>
T* cqvpAdopt(CxmlParser& parser, CxmlElement* parent) {
  if (parent == nullptr) {
    const CxmlDocument* document = parser.getDocument();
    if (document == nullptr || document->getRoot() != nullptr) return nullptr;
  }
  auto* typed = new T();
  if (typed == nullptr) {
    parser.noteOutOfMemory();
    return nullptr;
  }
  return cqvpPlace(parser, typed, parent) ? typed : nullptr;
}

// Links a typed child read below parent into a slot of parent's class P (when
// parent really is of that class). A list slot that cannot grow fails the
// parse: the slot would miss the child.
template <class P, class T, class Slot, class... Other>
void cqvpLinkRead(CxmlParser& parser, CxmlElement* parent, Slot P::*slot, T* child, Other* P::*... others) {
  if (auto* owner = dynamic_cast<P*>(parent)) {
    if (!cqvpLink(owner->*slot, child, (owner->*others)...)) parser.noteOutOfMemory();
  }
}

// One typed attribute of a reader factory: the attribute's name and the field
// that takes its value, converted by the field's type (an enum field through
// its text table).
class CqvpField {
 public:
  enum class Kind : std::uint8_t { Text, ArenaText, Double, Int, Unsigned, Bool, Enum };
  using EnumValue = std::uint32_t (*)(std::wstring_view) noexcept;

  template <std::size_t N>
  CqvpField(const wchar_t (&name)[N], std::wstring* field) noexcept : CqvpField(name, N - 1, Kind::Text, field) {}
  template <std::size_t N>
  CqvpField(const wchar_t (&name)[N], CxmlText* field) noexcept : CqvpField(name, N - 1, Kind::ArenaText, field) {}
  template <std::size_t N>
  CqvpField(const wchar_t (&name)[N], double* field) noexcept : CqvpField(name, N - 1, Kind::Double, field) {}
  template <std::size_t N>
  CqvpField(const wchar_t (&name)[N], std::int32_t* field) noexcept : CqvpField(name, N - 1, Kind::Int, field) {}
  template <std::size_t N>
  CqvpField(const wchar_t (&name)[N], std::uint32_t* field) noexcept : CqvpField(name, N - 1, Kind::Unsigned, field) {}
  template <std::size_t N>
  CqvpField(const wchar_t (&name)[N], bool* field) noexcept : CqvpField(name, N - 1, Kind::Bool, field) {}
  template <std::size_t N>
  CqvpField(const wchar_t (&name)[N], std::uint32_t* field, EnumValue table) noexcept
      : CqvpField(name, N - 1, Kind::Enum, field) {
    enumValue_ = table;
  }

  // True when name is this attribute's name (whole, exact, case-sensitive).
  bool names(const std::wstring& name) const noexcept {
    return name.size() == length_ && std::wmemcmp(name.data(), name_, length_) == 0;
  }
  // Converts the attribute's text into the field.
  void read(const std::wstring& text) const;

 private:
  CqvpField(const wchar_t* name, std::size_t length, Kind kind, void* field) noexcept
      : name_(name), length_(length), kind_(kind), field_(field) {}

  const wchar_t* name_;
  std::size_t length_;
  Kind kind_;
  void* field_;
  EnumValue enumValue_ = nullptr;
};

// Reads the attributes of the parsed generic element into typed: each one
// that names a field sets that field (the first field of the name), every
// other one is copied as a generic attribute of typed (a copy that memory
// cannot hold fails the parse).
void cqvpReadAttributes(CxmlParser& parser, const CxmlElement& element, CxmlElement& typed,
                        std::initializer_list<CqvpField> fields);
