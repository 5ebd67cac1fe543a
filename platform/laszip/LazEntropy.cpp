#include "platform/laszip/LazEntropy.h"

#include <atomic>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Korveth::Nexmora::Laszip {

uint64_t newDecoderGeneration() {
  static std::atomic<uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

void BitModel::update() {
  // Halve the counts when they reach the limit, keeping both non-zero.
  if ((bitCount_ += updateCycle_) > kBitMaxCount) {
    bitCount_ = (bitCount_ + 1) >> 1;
    bit0Count_ = (bit0Count_ + 1) >> 1;
    if (bit0Count_ == bitCount_) ++bitCount_;
  }
  uint32_t scale = 0x80000000u / bitCount_;
  bit0Prob_ = (bit0Count_ * scale) >> (31 - kBitLengthShift);
  // Adapt quickly at first, then every 64 bits at the most.
  updateCycle_ = (5 * updateCycle_) >> 2;
  if (updateCycle_ > 64) updateCycle_ = 64;
  bitsUntilUpdate_ = updateCycle_;
}

SymbolModel::SymbolModel(uint32_t symbols, bool searchTable) {
  if (symbols < 2) symbols = 2;
  if (symbols > 2048) symbols = 2048;
  symbols_ = symbols;
  lastSymbol_ = symbols - 1;
  // The distribution (and the entry above it) interleaved with the counts,
  // then the search table, all in 16-bit entries (the table in whole blocks
  // of eight).
  size_t halves = 2 * (size_t(symbols) + 1);
  size_t tableHalves = 0;
  if (symbols > 16 || searchTable) {
    uint32_t tableBits = 3;
    while (symbols > (1u << (tableBits + 2))) ++tableBits;
    // Any table size decodes the same symbols; a finer one than the least
    // (one slice per four symbols) shortens the search for the symbol.
    tableBits += 2;
    uint32_t tableSize = 1u << tableBits;
    tableShift_ = static_cast<uint16_t>(kSymbolLengthShift - tableBits);
    tableBlocks_ = static_cast<uint16_t>((tableSize + 4 + 7) / 8);
    tableHalves = size_t(tableBlocks_) * 8;
  }
  storage_.reset(new uint16_t[halves + tableHalves]());
  distribution_ = InterleavedHalves(storage_.get());
  // Above every value a decoder divides out (they stay below 2^15 + 64).
  distribution_[symbols] = 0xFFFFu;
  decoderTable_ = tableHalves != 0 ? storage_.get() + halves : nullptr;
  initialize();
}

namespace {

// The state of a fresh model depends only on its number of symbols: it is
// computed once per size and copied from then on (chunks reset their models
// often, large models are costly to rebuild).
struct FreshModel {
  std::unique_ptr<uint16_t[]> halves;
  uint32_t totalCount = 0;
  uint32_t updateCycle = 0;
};
std::atomic<const FreshModel*> freshModels[2][2049];  // without and with a search table

// Entry j of a table of `blocks` blocks of eight becomes the largest entry
// from 0 to j (the entries being below 2^15).
void runningMaximum(uint16_t* table, uint32_t blocks) {
#if defined(__SSE2__)
  __m128i carry = _mm_setzero_si128();
  for (uint32_t b = 0; b < blocks; ++b) {
    __m128i* at = reinterpret_cast<__m128i*>(table + 8 * b);
    __m128i x = _mm_loadu_si128(at);
    x = _mm_max_epi16(x, _mm_slli_si128(x, 2));
    x = _mm_max_epi16(x, _mm_slli_si128(x, 4));
    x = _mm_max_epi16(x, _mm_slli_si128(x, 8));
    x = _mm_max_epi16(x, carry);
    _mm_storeu_si128(at, x);
    __m128i high = _mm_shufflehi_epi16(x, 0xFF);
    carry = _mm_unpackhi_epi64(high, high);
  }
#else
  uint16_t most = 0;
  for (uint32_t j = 0; j < 8 * blocks; ++j) {
    most = table[j] > most ? table[j] : most;
    table[j] = most;
  }
#endif
}

}  // namespace

void SymbolModel::initialize() {
  std::atomic<const FreshModel*>& cached = freshModels[decoderTable_ != nullptr ? 1 : 0][symbols_];
  const FreshModel* fresh = cached.load(std::memory_order_acquire);
  if (fresh != nullptr) {
    std::memcpy(storage_.get(), fresh->halves.get(), storageHalves() * sizeof(uint16_t));
    totalCount_ = fresh->totalCount;
    symbolsUntilUpdate_ = updateCycle_ = fresh->updateCycle;
    return;
  }
  totalCount_ = 0;
  updateCycle_ = symbols_;
  for (uint32_t k = 0; k < symbols_; ++k) symbolCount()[k] = 1;
  update();
  symbolsUntilUpdate_ = updateCycle_ = (symbols_ + 6) >> 1;

  std::unique_ptr<FreshModel> made(new (std::nothrow) FreshModel);
  if (!made) return;
  made->halves.reset(new (std::nothrow) uint16_t[storageHalves()]);
  if (!made->halves) return;
  std::memcpy(made->halves.get(), storage_.get(), storageHalves() * sizeof(uint16_t));
  made->totalCount = totalCount_;
  made->updateCycle = updateCycle_;
  const FreshModel* expected = nullptr;
  // Kept for the life of the process; a racing thread's copy is dropped.
  if (cached.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel)) made.release();
}

void SymbolModel::update() {
  // Halve the counts when the total reaches the limit, keeping each non-zero.
  if ((totalCount_ += updateCycle_) > kSymbolMaxCount) {
    totalCount_ = 0;
    for (uint32_t n = 0; n < symbols_; ++n) {
      uint32_t halved = (uint32_t(symbolCount()[n]) + 1) >> 1;
      symbolCount()[n] = static_cast<uint16_t>(halved);
      totalCount_ += halved;
    }
  }
  // The cumulative distribution and, with it, the search table: entry j is
  // the last symbol whose slice (distribution value shifted by tableShift_)
  // lies below j, so that the symbol of a value in slice j is between
  // entries j and j + 1. Each symbol marks the entry after its slice, the
  // higher symbols last, and the running maximum carries each mark up to
  // the next. Distribution values stay below 2^15, so the marks land in
  // entries 1 to 2^tableBits, and the entries after (to the end of the
  // blocks) end as the last symbol.
  uint32_t sum = 0;
  uint32_t scale = 0x80000000u / totalCount_;
  const InterleavedHalves distribution = distribution_;
  const InterleavedHalves counts = symbolCount();
  const uint32_t symbols = symbols_;
  if (decoderTable_ == nullptr) {
    for (uint32_t k = 0; k < symbols; ++k) {
      distribution[k] = static_cast<uint16_t>((scale * sum) >> (31 - kSymbolLengthShift));
      sum += counts[k];
    }
  } else {
    uint16_t* table = decoderTable_;
    const uint32_t shift = tableShift_;
    std::memset(table, 0, size_t(tableBlocks_) * 16);
#pragma GCC unroll 4
    for (uint32_t k = 0; k < symbols; ++k) {
      uint32_t d = (scale * sum) >> (31 - kSymbolLengthShift);
      distribution[k] = static_cast<uint16_t>(d);
      sum += counts[k];
      table[(d >> shift) + 1] = static_cast<uint16_t>(k);
    }
    runningMaximum(table, tableBlocks_);
  }
  // Rebuild less and less often, at the most every 8 (symbols + 6) symbols.
  updateCycle_ = (5 * updateCycle_) >> 2;
  uint32_t maxCycle = (symbols_ + 6) << 3;
  if (updateCycle_ > maxCycle) updateCycle_ = maxCycle;
  symbolsUntilUpdate_ = updateCycle_;
}

namespace {
uint32_t correctorBits(uint32_t bits) { return bits > 0 && bits < 32 ? bits : 32; }
}  // namespace

IntegerDecoder::IntegerDecoder(uint32_t bits, uint32_t contexts, uint32_t bitsHigh, bool searchTables)
    : corrBits_(correctorBits(bits)),
      corrRange_(corrBits_ < 32 ? 1u << corrBits_ : 0),
      corrMin_(corrBits_ < 32 ? -static_cast<int32_t>(corrRange_ / 2) : INT32_MIN),
      bitsHigh_(bitsHigh),
      magnitude_(contexts, [this](uint32_t) { return corrBits_ + 1; }),
      corrector_(
          corrBits_, [bitsHigh](uint32_t i) { return i + 1 <= bitsHigh ? 1u << (i + 1) : 1u << bitsHigh; },
          searchTables) {}

void IntegerDecoder::reset() {
  magnitude_.reset();
  corrector0_.reset();
  corrector_.reset();
  k_ = 0;
}

}  // namespace Korveth::Nexmora::Laszip
