#pragma once
// The memory of a parsed document tree. While a document is read, its
// elements, attributes and their lists are carved out of large blocks that the
// document owns, instead of one heap allocation each; the blocks go when the
// document and every piece carved from it are gone.
//
// Every piece (arena-carved or not) carries a small header naming its arena,
// so any piece may be released at any time, in any order: an element taken
// out of a live tree and destroyed later, or kept after its document went,
// still releases what it holds, and the blocks are freed by whichever goes
// last, the document or its last piece. Outside a read, pieces come from the
// allocation hooks one by one as before; the blocks themselves come from the
// hooks too, so a refused hook allocation still yields null.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <string_view>

class CxmlArena {
 public:
  // A piece of `bytes` bytes: from the arena current on this thread when
  // there is one, else from the allocation hooks. Null when memory runs out.
  static void* allocate(size_t bytes) noexcept;
  // The same for the storage of a list: outside a read it comes from the
  // hooks' array allocation.
  static void* allocateArray(size_t bytes) noexcept;
  // Releases a piece of allocate (null is ignored).
  static void release(void* p) noexcept;

  // Makes a document's arena current on this thread for the scope's life
  // (the previous one is restored at its end).
  class Scope {
   public:
    explicit Scope(CxmlArena* arena) noexcept;
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    CxmlArena* previous_;
  };

  // Marks this thread as destroying the tree of `arena`'s document for the
  // scope's life: each piece of that arena released here is only counted, and
  // the count is settled with the arena once, at the end of the scope (the
  // document still holds its reference then). Pieces of other arenas, and
  // pieces released by other threads meanwhile, are released as ever.
  class Teardown {
   public:
    explicit Teardown(CxmlArena* arena) noexcept;
    ~Teardown();
    Teardown(const Teardown&) = delete;
    Teardown& operator=(const Teardown&) = delete;

   private:
    CxmlArena* arena_;
    CxmlArena* previous_;
  };

  // Whether reads carve their trees from blocks (the default). Off, every
  // piece comes from the allocation hooks on its own, so that a host that
  // accounts for each allocation through its hooks sees every one.
  static void setBlocksEnabled(bool enabled) noexcept;
  static bool blocksEnabled() noexcept;

  // A new arena held by its document (one reference); null when memory runs
  // out. The document gives its reference back with drop().
  static CxmlArena* create() noexcept;
  // Gives back the document's reference; the blocks are freed now when no
  // piece is left, else with the last piece.
  void drop() noexcept;

  // Pieces carved from this arena and not yet released (for tests).
  size_t livePieces() const noexcept { return references_.load(std::memory_order_acquire) - 1; }
  // Bytes of the blocks the arena holds (for tests and measurements).
  size_t blockBytes() const noexcept { return blockBytes_; }

  CxmlArena(const CxmlArena&) = delete;
  CxmlArena& operator=(const CxmlArena&) = delete;

 private:
  CxmlArena() = default;
  ~CxmlArena() = default;
  void* carve(size_t bytes) noexcept;
  static void* allocate(size_t bytes, bool array) noexcept;
  void unref() noexcept;
  void freeBlocks() noexcept;

  static constexpr size_t kGrain = 16;
  static constexpr size_t kLargestPiece = 2048;  // larger pieces come from the hooks
  static constexpr size_t kClasses = kLargestPiece / kGrain + 1;

  struct Block {
    Block* next;
    size_t bytes;
  };
  struct FreePiece {
    FreePiece* next;
  };

  Block* blocks_ = nullptr;
  char* cursor_ = nullptr;  // free space of the newest block
  char* limit_ = nullptr;
  size_t nextBlockBytes_ = 0;
  size_t blockBytes_ = 0;
  // Pieces released while the arena was current, by size class; reused by the
  // same read.
  FreePiece* free_[kClasses] = {};
  // The document's reference plus one per live piece.
  std::atomic<size_t> references_{1};
  // Pieces released under a Teardown and not yet taken off references_
  // (touched only by the tearing thread).
  size_t tornPieces_ = 0;
};

// Standard allocator over CxmlArena, for the lists of the tree.
template <class T>
struct CxmlArenaAllocator {
  using value_type = T;
  CxmlArenaAllocator() noexcept = default;
  template <class U>
  CxmlArenaAllocator(const CxmlArenaAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    void* p = CxmlArena::allocateArray(n * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) noexcept { CxmlArena::release(p); }
  template <class U>
  bool operator==(const CxmlArenaAllocator<U>&) const noexcept {
    return true;
  }
};

// A text of the tree whose storage comes from CxmlArena like the tree's own
// pieces: for the text values that documents repeat thousands of times
// (identifiers, node names), so that reading and destroying a document does
// not allocate and free each one on the heap.
using CxmlText = std::basic_string<wchar_t, std::char_traits<wchar_t>, CxmlArenaAllocator<wchar_t>>;
// The standard compares strings of one allocator only.
inline bool operator==(const CxmlText& a, const std::wstring& b) noexcept {
  return std::wstring_view(a) == std::wstring_view(b);
}

// Base of the tree's heap objects: class-scoped, non-throwing operator new and
// delete through CxmlArena (a new-expression yields null when memory runs out).
struct CxmlArenaAllocated {
  static void* operator new(size_t bytes) noexcept { return CxmlArena::allocate(bytes); }
  static void operator delete(void* p) noexcept { CxmlArena::release(p); }
  static void* operator new(size_t bytes, const std::nothrow_t&) noexcept { return CxmlArena::allocate(bytes); }
  static void operator delete(void* p, const std::nothrow_t&) noexcept { CxmlArena::release(p); }
  static void* operator new(size_t, void* where) noexcept { return where; }
  static void operator delete(void*, void*) noexcept {}
  static void* operator new[](size_t) = delete;
  static void operator delete[](void*) = delete;
};
