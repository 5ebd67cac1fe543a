#include "platform/laszip/LazEntropy.h"

#include <atomic>
#include <cstring>
#include <new>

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

SymbolModel::SymbolModel(uint32_t symbols) {
  if (symbols < 2) symbols = 2;
  if (symbols > 2048) symbols = 2048;
  symbols_ = symbols;
  lastSymbol_ = symbols - 1;
  size_t entries = 2 * size_t(symbols);
  if (symbols > 16) {
    uint32_t tableBits = 3;
    while (symbols > (1u << (tableBits + 2))) ++tableBits;
    // Any table size decodes the same symbols; a finer one than the least
    // (one slice per four symbols) shortens the search for the symbol.
    tableBits += 2;
    tableSize_ = 1u << tableBits;
    tableShift_ = kSymbolLengthShift - tableBits;
    entries += tableSize_ + 2;
  }
  storage_.reset(new uint32_t[entries]());
  distribution_ = storage_.get();
  symbolCount_ = distribution_ + symbols;
  decoderTable_ = symbols > 16 ? symbolCount_ + symbols : nullptr;
  initialize();
}

namespace {

// The state of a fresh model depends only on its number of symbols: it is
// computed once per size and copied from then on (chunks reset their models
// often, large models are costly to rebuild).
struct FreshModel {
  std::unique_ptr<uint32_t[]> entries;
  size_t count = 0;
  uint32_t totalCount = 0;
  uint32_t updateCycle = 0;
};
std::atomic<const FreshModel*> freshModels[2049];

}  // namespace

void SymbolModel::initialize() {
  size_t entries = 2 * size_t(symbols_) + (decoderTable_ != nullptr ? tableSize_ + 2 : 0);
  const FreshModel* fresh = freshModels[symbols_].load(std::memory_order_acquire);
  if (fresh != nullptr) {
    std::memcpy(storage_.get(), fresh->entries.get(), entries * sizeof(uint32_t));
    totalCount_ = fresh->totalCount;
    symbolsUntilUpdate_ = updateCycle_ = fresh->updateCycle;
    return;
  }
  totalCount_ = 0;
  updateCycle_ = symbols_;
  for (uint32_t k = 0; k < symbols_; ++k) symbolCount_[k] = 1;
  update();
  symbolsUntilUpdate_ = updateCycle_ = (symbols_ + 6) >> 1;

  std::unique_ptr<FreshModel> made(new (std::nothrow) FreshModel);
  if (!made) return;
  made->entries.reset(new (std::nothrow) uint32_t[entries]);
  if (!made->entries) return;
  std::memcpy(made->entries.get(), storage_.get(), entries * sizeof(uint32_t));
  made->count = entries;
  made->totalCount = totalCount_;
  made->updateCycle = updateCycle_;
  const FreshModel* expected = nullptr;
  // Kept for the life of the process; a racing thread's copy is dropped.
  if (freshModels[symbols_].compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel)) made.release();
}

void SymbolModel::update() {
  // Halve the counts when the total reaches the limit, keeping each non-zero.
  if ((totalCount_ += updateCycle_) > kSymbolMaxCount) {
    totalCount_ = 0;
    for (uint32_t n = 0; n < symbols_; ++n) totalCount_ += (symbolCount_[n] = (symbolCount_[n] + 1) >> 1);
  }
  // The cumulative distribution.
  uint32_t sum = 0;
  uint32_t scale = 0x80000000u / totalCount_;
  for (uint32_t k = 0; k < symbols_; ++k) {
    distribution_[k] = (scale * sum) >> (31 - kSymbolLengthShift);
    sum += symbolCount_[k];
  }
  if (decoderTable_ != nullptr) {
    // Entry j of the table: the last symbol whose slice (distribution value
    // shifted by tableShift_) lies below j, so that the symbol of a value in
    // slice j is between entries j and j + 1. Filled without branches on the
    // data: each symbol writes its slice's entry (the lowest symbol last),
    // then entries no symbol starts in take the value of the one above.
    constexpr uint32_t kUnset = 0xFFFFFFFFu;
    uint32_t* table = decoderTable_;
    for (uint32_t j = 0; j <= tableSize_; ++j) table[j] = kUnset;
    table[tableSize_ + 1] = symbols_ - 1;
    for (uint32_t k = symbols_; k-- > 1;) table[distribution_[k] >> tableShift_] = k - 1;
    uint32_t above = table[tableSize_ + 1];
    for (uint32_t j = tableSize_; j >= 1; --j) {
      uint32_t v = table[j];
      above = v == kUnset ? above : v;
      table[j] = above;
    }
    table[0] = 0;
  }
  // Rebuild less and less often, at the most every 8 (symbols + 6) symbols.
  updateCycle_ = (5 * updateCycle_) >> 2;
  uint32_t maxCycle = (symbols_ + 6) << 3;
  if (updateCycle_ > maxCycle) updateCycle_ = maxCycle;
  symbolsUntilUpdate_ = updateCycle_;
}

IntegerDecoder::IntegerDecoder(uint32_t bits, uint32_t contexts, uint32_t bitsHigh)
    : bitsHigh_(bitsHigh), contexts_(contexts) {
  if (bits > 0 && bits < 32) {
    corrBits_ = bits;
    corrRange_ = 1u << bits;
    corrMin_ = -static_cast<int32_t>(corrRange_ / 2);
  } else {
    corrBits_ = 32;
    corrRange_ = 0;
    corrMin_ = INT32_MIN;
  }
  magnitude_.reset(new std::unique_ptr<SymbolModel>[contexts]);
  for (uint32_t i = 0; i < contexts; ++i) magnitude_[i].reset(new SymbolModel(corrBits_ + 1));
  corrector_.reset(new std::unique_ptr<SymbolModel>[corrBits_ + 1]);
  for (uint32_t i = 1; i <= corrBits_; ++i)
    corrector_[i].reset(new SymbolModel(i <= bitsHigh_ ? 1u << i : 1u << bitsHigh_));
}

void IntegerDecoder::reset() {
  for (uint32_t i = 0; i < contexts_; ++i) magnitude_[i]->reset();
  corrector0_.reset();
  for (uint32_t i = 1; i <= corrBits_; ++i) corrector_[i]->reset();
  k_ = 0;
}

}  // namespace Korveth::Nexmora::Laszip
