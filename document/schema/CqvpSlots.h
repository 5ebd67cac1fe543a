#pragma once
// Building blocks of the generated element classes: the list slot, the tests
// behind the omission rules and the exact name comparison of the factories.
#include <cstddef>
#include <cwchar>
#include <string>
#include <vector>

#include "geometry/GeometryHooks.h"

// A typed list slot: non-owning pointers to children that the generic child
// list owns, in the order they were linked.
template <class T>
class CqvpSlotList : public std::vector<T*, QvHookAllocator<T*>> {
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
