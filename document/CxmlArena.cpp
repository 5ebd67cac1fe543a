#include "document/CxmlArena.h"

#include <algorithm>

#include "geometry/GeometryHooks.h"

#if defined(__SANITIZE_ADDRESS__)
#define QV_ARENA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_ARENA_ASAN 1
#endif
#endif
#ifdef QV_ARENA_ASAN
#include <sanitizer/asan_interface.h>
#define QV_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define QV_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define QV_POISON(p, n) ((void)(p), (void)(n))
#define QV_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

// What stands before every piece: its arena (null for a piece of the hooks)
// and its size with the header, a multiple of the grain; the low bit of the
// size marks a piece of the hooks' array allocation.
struct alignas(16) PieceHeader {
  CxmlArena* arena;
  size_t bytes;
};
constexpr size_t kArrayBit = 1;
static_assert(sizeof(PieceHeader) == 16);

constexpr size_t kFirstBlockBytes = size_t{8} << 10;
constexpr size_t kMaxBlockBytes = size_t{256} << 10;

thread_local CxmlArena* tCurrent = nullptr;
thread_local CxmlArena* tTearing = nullptr;
std::atomic<bool> gBlocksEnabled{true};

PieceHeader* headerOf(void* p) noexcept { return static_cast<PieceHeader*>(p) - 1; }

}  // namespace

CxmlArena::Scope::Scope(CxmlArena* arena) noexcept : previous_(tCurrent) { tCurrent = arena; }
CxmlArena::Scope::~Scope() { tCurrent = previous_; }

CxmlArena::Teardown::Teardown(CxmlArena* arena) noexcept : arena_(arena), previous_(tTearing) { tTearing = arena; }

CxmlArena::Teardown::~Teardown() {
  tTearing = previous_;
  if (arena_ == nullptr || arena_->tornPieces_ == 0) return;
  // Never the last reference: the document that tore its tree holds its own.
  arena_->references_.fetch_sub(arena_->tornPieces_, std::memory_order_acq_rel);
  arena_->tornPieces_ = 0;
}

void CxmlArena::setBlocksEnabled(bool enabled) noexcept { gBlocksEnabled.store(enabled, std::memory_order_relaxed); }
bool CxmlArena::blocksEnabled() noexcept { return gBlocksEnabled.load(std::memory_order_relaxed); }

CxmlArena* CxmlArena::create() noexcept {
  void* p = qvAllocate(sizeof(CxmlArena));
  return p == nullptr ? nullptr : new (p) CxmlArena();
}

void CxmlArena::drop() noexcept { unref(); }

void CxmlArena::unref() noexcept {
  if (references_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (tCurrent == this) tCurrent = nullptr;
  freeBlocks();
  this->~CxmlArena();
  qvRelease(this, sizeof(CxmlArena));
}

void CxmlArena::freeBlocks() noexcept {
  for (Block* b = blocks_; b != nullptr;) {
    Block* next = b->next;
    const size_t bytes = b->bytes;
    QV_UNPOISON(b, bytes);
    qvRelease(b, bytes);
    b = next;
  }
  blocks_ = nullptr;
}

void* CxmlArena::carve(size_t bytes) noexcept {
  const size_t cls = bytes / kGrain;
  if (FreePiece* piece = free_[cls]) {
    QV_UNPOISON(piece, bytes);
    free_[cls] = piece->next;
    return piece;
  }
  if (static_cast<size_t>(limit_ - cursor_) < bytes) {
    const size_t blockBytes = std::max(nextBlockBytes_ == 0 ? kFirstBlockBytes : nextBlockBytes_, bytes + kGrain);
    void* raw = qvAllocate(blockBytes);
    if (raw == nullptr) return nullptr;
    Block* block = static_cast<Block*>(raw);
    block->next = blocks_;
    block->bytes = blockBytes;
    blocks_ = block;
    blockBytes_ += blockBytes;
    nextBlockBytes_ = std::min(blockBytes * 2, kMaxBlockBytes);
    // The block header takes the first grain; what follows stays poisoned
    // until it is carved.
    cursor_ = static_cast<char*>(raw) + kGrain;
    limit_ = static_cast<char*>(raw) + blockBytes;
    QV_POISON(cursor_, static_cast<size_t>(limit_ - cursor_));
  }
  void* p = cursor_;
  cursor_ += bytes;
  QV_UNPOISON(p, bytes);
  return p;
}

void* CxmlArena::allocate(size_t bytes) noexcept { return allocate(bytes, false); }
void* CxmlArena::allocateArray(size_t bytes) noexcept { return allocate(bytes, true); }

void* CxmlArena::allocate(size_t bytes, bool array) noexcept {
  if (bytes > std::numeric_limits<size_t>::max() - 2 * kGrain) return nullptr;
  const size_t total = (bytes + sizeof(PieceHeader) + kGrain - 1) & ~(kGrain - 1);
  CxmlArena* arena = tCurrent;
  void* raw;
  if (arena != nullptr && total <= kLargestPiece) {
    raw = arena->carve(total);
    if (raw == nullptr) return nullptr;
    arena->references_.fetch_add(1, std::memory_order_relaxed);
  } else {
    raw = array ? qvAllocateArray(total) : qvAllocate(total);
    if (raw == nullptr) return nullptr;
    arena = nullptr;
  }
  auto* header = static_cast<PieceHeader*>(raw);
  header->arena = arena;
  header->bytes = arena == nullptr && array ? total | kArrayBit : total;
  return header + 1;
}

void CxmlArena::release(void* p) noexcept {
  if (p == nullptr) return;
  PieceHeader* header = headerOf(p);
  CxmlArena* arena = header->arena;
  const size_t bytes = header->bytes;
  if (arena == nullptr) {
    if (bytes & kArrayBit) qvReleaseArray(header);
    else qvRelease(header, bytes);
    return;
  }
  // A tree torn down whole reuses nothing: the piece is only counted.
  if (arena == tTearing) {
    QV_POISON(header, bytes);
    ++arena->tornPieces_;
    return;
  }
  // Reused only by the read that carves from the arena on this thread; a
  // piece released elsewhere waits for the blocks to go.
  if (arena == tCurrent) {
    auto* piece = reinterpret_cast<FreePiece*>(header);
    piece->next = arena->free_[bytes / kGrain];
    arena->free_[bytes / kGrain] = piece;
    QV_POISON(reinterpret_cast<char*>(piece) + sizeof(FreePiece), bytes - sizeof(FreePiece));
  } else {
    QV_POISON(header, bytes);
  }
  arena->unref();
}
