#include "document/CxmlName.h"

#include <atomic>
#include <mutex>
#include <new>
#include <type_traits>

#include "geometry/GeometryHooks.h"

namespace {

struct PoolEntry {
  size_t hash;
  std::wstring text;
};

// Open addressing, entries never removed: a slot goes from null to its entry
// once, so readers probe without a lock and take the lock only to insert.
constexpr size_t kSlots = 8192;
constexpr size_t kMaxNames = kSlots / 2;
constexpr size_t kMaxPooledLength = 128;

std::atomic<const PoolEntry*> gSlots[kSlots];
std::mutex gInsertLock;
size_t gCount = 0;

// Frees the pool when the library unloads.
struct PoolRelease {
  ~PoolRelease() {
    for (auto& slot : gSlots) delete slot.exchange(nullptr);
  }
} gPoolRelease;

size_t hashOf(std::wstring_view name) noexcept {
  uint64_t h = 1469598103934665603ull;
  for (wchar_t c : name) {
    h ^= static_cast<uint32_t>(c);
    h *= 1099511628211ull;
  }
  return static_cast<size_t>(h ^ (h >> 29));
}

// The pooled copy of name, or null when the pool has no room for it.
const std::wstring* intern(std::wstring_view name) {
  if (name.size() > kMaxPooledLength) return nullptr;
  const size_t hash = hashOf(name);
  size_t i = hash & (kSlots - 1);
  for (;; i = (i + 1) & (kSlots - 1)) {
    const PoolEntry* e = gSlots[i].load(std::memory_order_acquire);
    if (e == nullptr) break;
    if (e->hash == hash && e->text == name) return &e->text;
  }
  std::lock_guard<std::mutex> lock(gInsertLock);
  for (;; i = (i + 1) & (kSlots - 1)) {  // continue where the free probe stopped
    const PoolEntry* e = gSlots[i].load(std::memory_order_acquire);
    if (e == nullptr) break;
    if (e->hash == hash && e->text == name) return &e->text;
  }
  if (gCount >= kMaxNames) return nullptr;
  auto* entry = new (std::nothrow) PoolEntry{hash, std::wstring(name)};
  if (entry == nullptr) return nullptr;
  gSlots[i].store(entry, std::memory_order_release);
  ++gCount;
  return &entry->text;
}

// The text of every empty name, made on first use (so a name built by another
// file's static initialiser already finds it).
const std::wstring& emptyName() noexcept {
  static const std::wstring empty;
  return empty;
}

struct OwnedName : QvHookAllocated {
  explicit OwnedName(std::wstring_view name) : text(name) {}
  std::wstring text;
};
// The owned name is found from its text's address, which is its own.
static_assert(std::is_standard_layout_v<OwnedName>);

}  // namespace

CxmlName::CxmlName() noexcept : bits_(reinterpret_cast<uintptr_t>(&emptyName())) {}

CxmlName::CxmlName(std::wstring_view name) : CxmlName() { assign(name); }

CxmlName::~CxmlName() { release(); }

void CxmlName::release() noexcept {
  if (bits_ & 1) delete reinterpret_cast<OwnedName*>(bits_ & ~uintptr_t{1});
  bits_ = reinterpret_cast<uintptr_t>(&emptyName());
}

void CxmlName::assign(std::wstring_view name) {
  if (name.empty()) {
    release();
    return;
  }
  if (const std::wstring* pooled = intern(name)) {
    if (bits_ & 1) release();
    bits_ = reinterpret_cast<uintptr_t>(pooled);
    return;
  }
  if (bits_ & 1) {  // reuse the owned copy
    reinterpret_cast<OwnedName*>(bits_ & ~uintptr_t{1})->text.assign(name);
    return;
  }
  auto* owned = new OwnedName(name);
  if (owned == nullptr) throw std::bad_alloc();
  static_assert(alignof(OwnedName) >= 2);
  bits_ = reinterpret_cast<uintptr_t>(owned) | 1;
}
