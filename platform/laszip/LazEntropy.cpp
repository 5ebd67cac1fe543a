#include "platform/laszip/LazEntropy.h"

#include <atomic>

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

void SymbolModel::initialize() {
  totalCount_ = 0;
  updateCycle_ = symbols_;
  for (uint32_t k = 0; k < symbols_; ++k) symbolCount_[k] = 1;
  update();
  symbolsUntilUpdate_ = updateCycle_ = (symbols_ + 6) >> 1;
}

void SymbolModel::update() {
  // Halve the counts when the total reaches the limit, keeping each non-zero.
  if ((totalCount_ += updateCycle_) > kSymbolMaxCount) {
    totalCount_ = 0;
    for (uint32_t n = 0; n < symbols_; ++n) totalCount_ += (symbolCount_[n] = (symbolCount_[n] + 1) >> 1);
  }
  // The cumulative distribution, and the table of the first symbol of each
  // slice of the distribution.
  uint32_t sum = 0, s = 0;
  uint32_t scale = 0x80000000u / totalCount_;
  if (decoderTable_ == nullptr) {
    for (uint32_t k = 0; k < symbols_; ++k) {
      distribution_[k] = (scale * sum) >> (31 - kSymbolLengthShift);
      sum += symbolCount_[k];
    }
  } else {
    for (uint32_t k = 0; k < symbols_; ++k) {
      distribution_[k] = (scale * sum) >> (31 - kSymbolLengthShift);
      sum += symbolCount_[k];
      uint32_t w = distribution_[k] >> tableShift_;
      while (s < w) decoderTable_[++s] = k - 1;
    }
    decoderTable_[0] = 0;
    while (s <= tableSize_) decoderTable_[++s] = symbols_ - 1;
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
