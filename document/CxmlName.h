#pragma once
// Names of elements and attributes. Documents repeat a few dozen names many
// thousands of times, so a name is normally a pointer to one shared, immortal
// copy in a process-wide pool; once the pool is full (or for very long names)
// it is an owned copy. Either way get() is a reference that lives as long as
// the name object.
#include <cstdint>
#include <string>
#include <string_view>

class CxmlName {
 public:
  CxmlName() noexcept;
  // Throws std::bad_alloc when an owned copy cannot be made.
  explicit CxmlName(std::wstring_view name);
  ~CxmlName();

  CxmlName(const CxmlName&) = delete;
  CxmlName& operator=(const CxmlName&) = delete;

  void assign(std::wstring_view name);
  const std::wstring& get() const noexcept { return *reinterpret_cast<const std::wstring*>(bits_ & ~uintptr_t{1}); }

 private:
  void release() noexcept;
  uintptr_t bits_;  // the text; low bit set when owned
};
