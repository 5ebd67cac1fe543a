#pragma once
// Entropy decoding of LAZ data: the adaptive binary and multi-symbol models,
// the range (arithmetic) decoder that reads them, and the integer decoder
// that turns predicted values plus entropy-coded corrections into integers.
//
// The coder is a 32-bit range coder in the style of Amir Said's FastAC: the
// interval length is renormalised byte by byte below 2^24, multi-symbol
// models keep a cumulative distribution scaled to 2^15 and, from 17 symbols
// on, a small look-up table that narrows the symbol search; models adapt by
// periodically rebuilding the distribution from their counts. Every detail
// (update cycles, count halving, rounding) is part of the format, because
// the encoder made the same decisions.
//
// Everything on the decoding path is inline and allocation free.
#include <cstdint>
#include <memory>

#include "platform/laszip/LasByteStream.h"

namespace Korveth::Nexmora::Laszip {

inline constexpr uint32_t kMinLength = 0x01000000u;  // renormalise below this length
inline constexpr uint32_t kMaxLength = 0xFFFFFFFFu;
inline constexpr uint32_t kBitLengthShift = 13;      // bit models: probabilities of 2^13
inline constexpr uint32_t kBitMaxCount = 1u << kBitLengthShift;
inline constexpr uint32_t kSymbolLengthShift = 15;   // symbol models: distributions of 2^15
inline constexpr uint32_t kSymbolMaxCount = 1u << kSymbolLengthShift;

class BitModel {
 public:
  BitModel() { reset(); }
  void reset() {
    bit0Count_ = 1;
    bitCount_ = 2;
    bit0Prob_ = 1u << (kBitLengthShift - 1);
    updateCycle_ = bitsUntilUpdate_ = 4;
  }
  void update();

 private:
  friend class ArithmeticDecoder;
  friend class ArithmeticEncoder;  // the encoder that builds test files shares the models
  uint32_t bit0Prob_, bitsUntilUpdate_, bit0Count_, bitCount_, updateCycle_;
};

class SymbolModel {
 public:
  // symbols: 2 to 2048.
  explicit SymbolModel(uint32_t symbols);
  SymbolModel(const SymbolModel&) = delete;
  SymbolModel& operator=(const SymbolModel&) = delete;

  // Back to the state of a fresh model (all symbols equally likely). The
  // work is deferred to the model's next use by a decoder, so that chunks
  // pay only for the models they use: a model remembers the decoder run
  // ("generation") it was last used in, and one started after that resets it.
  void reset() { generation_ = 0; }
  void update();
  uint32_t symbols() const { return symbols_; }

 private:
  friend class ArithmeticDecoder;
  friend class ArithmeticEncoder;  // the encoder that builds test files shares the models
  void initialize();
  void refresh(uint64_t generation) {
    initialize();
    generation_ = generation;
  }

  // What decoding touches first, within one cache line.
  uint64_t generation_ = 0;           // 0: reset pending
  uint32_t* distribution_ = nullptr;  // symbols_ entries
  uint32_t* symbolCount_ = nullptr;   // symbols_ entries
  uint32_t* decoderTable_ = nullptr;  // tableSize_ + 2 entries, or null
  uint32_t symbols_ = 0;
  uint32_t lastSymbol_ = 0;
  uint32_t tableSize_ = 0;
  uint32_t tableShift_ = 0;
  uint32_t symbolsUntilUpdate_ = 0;
  uint32_t totalCount_ = 0;
  uint32_t updateCycle_ = 0;
  std::unique_ptr<uint32_t[]> storage_;
};

// A number no earlier decoder run had (1, 2, ...; process-wide).
uint64_t newDecoderGeneration();

class ArithmeticDecoder {
 public:
  // Starts decoding from in (reads the first four bytes). The models it
  // reads start afresh.
  void init(ByteStream* in) {
    in_ = in;
    generation_ = newDecoderGeneration();
    length_ = kMaxLength;
    value_ = uint32_t(in->getByte()) << 24;
    value_ |= uint32_t(in->getByte()) << 16;
    value_ |= uint32_t(in->getByte()) << 8;
    value_ |= uint32_t(in->getByte());
  }

  [[gnu::always_inline]] uint32_t decodeBit(BitModel& m) {
    uint32_t x = m.bit0Prob_ * (length_ >> kBitLengthShift);
    uint32_t sym = value_ >= x;
    if (sym == 0) {
      length_ = x;
      ++m.bit0Count_;
    } else {
      value_ -= x;
      length_ -= x;
    }
    if (length_ < kMinLength) renormalize();
    if (--m.bitsUntilUpdate_ == 0) m.update();
    return sym;
  }

  [[gnu::always_inline]] uint32_t decodeSymbol(SymbolModel& m) {
    if (m.generation_ != generation_) [[unlikely]] m.refresh(generation_);
    uint32_t value = value_, length = length_;
    uint32_t n, sym, x, y = length;
    if (m.decoderTable_ != nullptr) {
      length >>= kSymbolLengthShift;
      uint32_t dv = value / length;
      uint32_t t = dv >> m.tableShift_;
      // Only damaged data can point past the table; keep the search inside it.
      if (t > m.tableSize_) [[unlikely]] t = m.tableSize_;
      sym = m.decoderTable_[t];
      n = m.decoderTable_[t + 1] + 1;
      // Bisection without branches on the data (they would mispredict).
      while (n > sym + 1) {
        uint32_t k = (sym + n) >> 1;
        bool above = m.distribution_[k] > dv;
        n = above ? k : n;
        sym = above ? sym : k;
      }
      x = m.distribution_[sym] * length;
      if (sym != m.lastSymbol_) y = m.distribution_[sym + 1] * length;
    } else {
      x = sym = 0;
      length >>= kSymbolLengthShift;
      n = m.symbols_;
      uint32_t k = n >> 1;
      do {
        uint32_t z = length * m.distribution_[k];
        bool above = z > value;
        n = above ? k : n;
        y = above ? z : y;
        sym = above ? sym : k;
        x = above ? x : z;
      } while ((k = (sym + n) >> 1) != sym);
    }
    value_ = value - x;
    length_ = y - x;
    if (length_ < kMinLength) renormalize();
    ++m.symbolCount_[sym];
    if (--m.symbolsUntilUpdate_ == 0) m.update();
    return sym;
  }

  // Raw bits without a model (bits: 1 to 32).
  uint32_t readBits(uint32_t bits) {
    if (bits > 19) {
      uint32_t low = readShort();
      bits -= 16;
      uint32_t high = readBits(bits) << 16;
      return high | low;
    }
    length_ >>= bits;
    uint32_t sym = value_ / length_;
    value_ -= length_ * sym;
    if (length_ < kMinLength) renormalize();
    return sym;
  }
  uint32_t readShort() {
    length_ >>= 16;
    uint32_t sym = value_ / length_;
    value_ -= length_ * sym;
    if (length_ < kMinLength) renormalize();
    return sym & 0xFFFFu;
  }
  uint32_t readInt() {
    uint32_t low = readShort();
    uint32_t high = readShort();
    return high << 16 | low;
  }

 private:
  void renormalize() {
    do {
      value_ = (value_ << 8) | in_->getByte();
    } while ((length_ <<= 8) < kMinLength);
  }

  ByteStream* in_ = nullptr;
  uint64_t generation_ = 0;
  uint32_t value_ = 0;
  uint32_t length_ = 0;
};

// Decodes integers as prediction plus a correction. The correction's
// magnitude class k (the number of bits it needs) is coded with a per-context
// model; the value inside the class with a model per k (the high bits only,
// for k above bitsHigh, the rest raw). Results wrap into the value range of
// `bits` bits (all of int32 for 32).
class IntegerDecoder {
 public:
  IntegerDecoder(uint32_t bits, uint32_t contexts, uint32_t bitsHigh = 8);
  IntegerDecoder(const IntegerDecoder&) = delete;
  IntegerDecoder& operator=(const IntegerDecoder&) = delete;

  void reset();

  [[gnu::always_inline]] int32_t decode(ArithmeticDecoder& dec, int32_t predicted, uint32_t context = 0) {
    int32_t corrector = readCorrector(dec, *magnitude_[context]);
    uint32_t real = static_cast<uint32_t>(predicted) + static_cast<uint32_t>(corrector);
    if (corrRange_ != 0) {
      int32_t r = static_cast<int32_t>(real);
      if (r < 0) real += corrRange_;
      else if (real >= corrRange_) real -= corrRange_;
    }
    return static_cast<int32_t>(real);
  }
  // The magnitude class of the last decoded correction.
  uint32_t k() const { return k_; }

 private:
  [[gnu::always_inline]] int32_t readCorrector(ArithmeticDecoder& dec, SymbolModel& magnitude) {
    k_ = dec.decodeSymbol(magnitude);
    if (k_ == 0) return static_cast<int32_t>(dec.decodeBit(corrector0_));
    if (k_ >= 32) return corrMin_;
    int64_t c;
    if (k_ <= bitsHigh_) {
      c = dec.decodeSymbol(*corrector_[k_]);
    } else {
      uint32_t lowBits = k_ - bitsHigh_;
      c = dec.decodeSymbol(*corrector_[k_]);
      c = (c << lowBits) | dec.readBits(lowBits);
    }
    // Back from [0, 2^k) to [-(2^k - 1), -2^(k-1)] or [2^(k-1) + 1, 2^k]
    // (either sign is as likely: no branch).
    int64_t half = int64_t(1) << (k_ - 1);
    int64_t shift = c >= half ? 1 : 1 - 2 * half;
    return static_cast<int32_t>(static_cast<uint32_t>(c + shift));
  }

  uint32_t corrBits_ = 0;
  uint32_t corrRange_ = 0;
  int32_t corrMin_ = 0;
  uint32_t bitsHigh_ = 8;
  uint32_t k_ = 0;
  uint32_t contexts_ = 0;
  std::unique_ptr<std::unique_ptr<SymbolModel>[]> magnitude_;  // one per context
  BitModel corrector0_;
  std::unique_ptr<std::unique_ptr<SymbolModel>[]> corrector_;  // index 1 to corrBits_
};

}  // namespace Korveth::Nexmora::Laszip
