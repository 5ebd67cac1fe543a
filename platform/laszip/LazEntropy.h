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
// The decoder comes in two flavours that share every primitive:
//   ArithmeticDecoder  reads through a ByteStream, checking every byte (the
//                      chunk table, tests, any caller without a bound);
//   BufferDecoder      reads a plain buffer without checks, for the point
//                      loops: they reserve enough bytes per point up front
//                      (ByteStream::reserve, which pads with zeros where the
//                      data ends) and hand the position back afterwards;
//   LayerDecoder       reads a buffer followed by enough zeros (a layer of a
//                      layered chunk) without checks and without branches
//                      when it renormalises; the caller compares the position
//                      with the buffer's end after each point.
// The point loops keep a BufferDecoder in a local variable, so that its
// state lives in registers across the inlined primitives.
//
// Everything on the decoding path is inline and allocation free.
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/laszip/LasByteStream.h"

namespace Korveth::Nexmora::Laszip {

inline constexpr uint32_t kMinLength = 0x01000000u;  // renormalise below this length
inline constexpr uint32_t kMaxLength = 0xFFFFFFFFu;
inline constexpr uint32_t kBitLengthShift = 13;  // bit models: probabilities of 2^13
inline constexpr uint32_t kBitMaxCount = 1u << kBitLengthShift;
inline constexpr uint32_t kSymbolLengthShift = 15;  // symbol models: distributions of 2^15
inline constexpr uint32_t kSymbolMaxCount = 1u << kSymbolLengthShift;

// The most bytes one primitive can consume. A symbol leaves a length of at
// least 2^24 >> 15 = 2^9 (every symbol has a distribution step of at least
// one, because the total count stays at or below 2^15), a bit at least
// 2^24 >> 13 = 2^11: two bytes renormalise either back above 2^24. Raw bits
// (up to 19 at a time) leave at least 2^5: three bytes.
inline constexpr uint32_t kSymbolMaxBytes = 2;
inline constexpr uint32_t kBitMaxBytes = 2;
inline constexpr uint32_t kRawBitsMaxBytes = 3;
// An integer: its magnitude class, then a bit or a symbol and up to 24 raw
// bits (16 at once, then the rest).
inline constexpr uint32_t kIntegerMaxBytes = kSymbolMaxBytes + kSymbolMaxBytes + 2 + kRawBitsMaxBytes;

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
  template <class Bytes>
  friend class RangeDecoder;
  friend class ArithmeticEncoder;  // the encoder that builds test files shares the models
  uint32_t bit0Prob_, bitsUntilUpdate_, bit0Count_, bitCount_, updateCycle_;
};

// Every other 16-bit entry of an array: a symbol model keeps each symbol's
// distribution value and count side by side, so that decoding a symbol
// touches one cache line for both (and for the next symbol's value).
// Distribution values stay below 2^15; counts below 2^15 plus one update
// cycle (at most 8 * (2048 + 6)), so below 2^16.
class InterleavedHalves {
 public:
  InterleavedHalves() = default;
  explicit InterleavedHalves(uint16_t* first) : first_(first) {}
  uint16_t& operator[](size_t i) const { return first_[2 * i]; }
  // The entries of the other halves (beside each of these).
  InterleavedHalves beside() const { return InterleavedHalves(first_ + 1); }

 private:
  uint16_t* first_ = nullptr;
};

class alignas(64) SymbolModel {
 public:
  // symbols: 2 to 2048. Models of more than 16 symbols find the symbol
  // through a table (one division, then mostly a single look-up), smaller
  // ones by bisection, unless searchTable asks for the table (the same
  // symbols result either way).
  explicit SymbolModel(uint32_t symbols, bool searchTable = false);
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
  template <class Bytes>
  friend class RangeDecoder;
  friend class ArithmeticEncoder;  // the encoder that builds test files shares the models
  void initialize();
  [[gnu::noinline]] void refresh(uint64_t generation) {
    initialize();
    generation_ = generation;
  }

  // The halves of the storage: the interleaved distribution and counts, and
  // the table.
  size_t storageHalves() const { return 2 * (size_t(symbols_) + 1) + 8 * size_t(tableBlocks_); }

  // Each symbol's count, beside its distribution value (symbols_ entries).
  InterleavedHalves symbolCount() const { return distribution_.beside(); }

  // Everything decoding touches, in one cache line (the class is aligned to
  // it).
  uint64_t generation_ = 0;         // 0: reset pending
  InterleavedHalves distribution_;  // symbols_ entries, then one above every value
  uint32_t guess_ = 0;              // the last symbol decodeLikelySymbol decoded
  // Entries for slices 0 to 2^tableBits + 3, in whole blocks of eight, or null.
  uint16_t* decoderTable_ = nullptr;
  std::unique_ptr<uint16_t[]> storage_;
  uint32_t symbols_ = 0;
  uint32_t lastSymbol_ = 0;
  uint32_t symbolsUntilUpdate_ = 0;
  uint32_t totalCount_ = 0;
  uint32_t updateCycle_ = 0;
  uint16_t tableShift_ = 0;
  uint16_t tableBlocks_ = 0;
};
static_assert(sizeof(SymbolModel) == 64, "a symbol model fills one cache line");

// Symbol models side by side in one allocation (no pointer to follow per
// model); model i has symbolsOf(i) symbols.
class SymbolModelArray {
 public:
  template <class SymbolsOf>
  SymbolModelArray(uint32_t count, SymbolsOf symbolsOf, bool searchTables = false) : capacity_(count) {
    models_ = std::allocator<SymbolModel>().allocate(capacity_);
    try {
      for (; count_ < capacity_; ++count_) std::construct_at(models_ + count_, symbolsOf(count_), searchTables);
    } catch (...) {
      destroy();
      throw;
    }
  }
  ~SymbolModelArray() { destroy(); }
  SymbolModelArray(const SymbolModelArray&) = delete;
  SymbolModelArray& operator=(const SymbolModelArray&) = delete;

  SymbolModel& operator[](uint32_t i) const { return models_[i]; }
  uint32_t size() const { return count_; }
  void reset() {
    for (uint32_t i = 0; i < count_; ++i) models_[i].reset();
  }

 private:
  void destroy() {
    std::destroy_n(models_, count_);
    std::allocator<SymbolModel>().deallocate(models_, capacity_);
  }

  SymbolModel* models_ = nullptr;
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
};

// A number no earlier decoder run had (1, 2, ...; process-wide).
uint64_t newDecoderGeneration();

// Bytes through a ByteStream, each checked (zeros and the stream's overrun
// flag past its end).
struct StreamBytes {
  static constexpr bool kPadded = false;
  ByteStream* in = nullptr;
  uint8_t next() { return in->getByte(); }
};
// Bytes from a buffer that the caller made long enough.
struct BufferBytes {
  static constexpr bool kPadded = false;
  const uint8_t* at = nullptr;
  uint8_t next() { return *at++; }
};
// Bytes from a buffer followed by enough zeros that four bytes can be read
// at any position a decoder reaches.
struct PaddedBytes {
  static constexpr bool kPadded = true;
  const uint8_t* at = nullptr;
  uint8_t next() { return *at++; }
  uint32_t peek32() const {
    uint32_t v;
    std::memcpy(&v, at, sizeof v);
    return __builtin_bswap32(v);  // the stream is big-endian
  }
};

// The decoding primitives over a byte source.
template <class Bytes>
class RangeDecoder {
 public:
  [[gnu::always_inline]] uint32_t decodeBit(BitModel& m) {
    uint32_t x = m.bit0Prob_ * (length_ >> kBitLengthShift);
    uint32_t sym = value_ >= x;
    if constexpr (Bytes::kPadded) {
      // Without a branch, as the renormalisation after it.
      const uint32_t one = 0u - sym;  // all ones for a 1
      value_ -= x & one;
      length_ = ((length_ - x) & one) | (x & ~one);
      m.bit0Count_ += sym ^ 1u;
    } else if (sym == 0) {
      length_ = x;
      ++m.bit0Count_;
    } else {
      value_ -= x;
      length_ -= x;
    }
    settle<2>();
    if (--m.bitsUntilUpdate_ == 0) [[unlikely]]
      m.update();
    return sym;
  }

  [[gnu::always_inline]] uint32_t decodeSymbol(SymbolModel& m) {
    if (m.generation_ != generation_) [[unlikely]]
      m.refresh(generation_);
    uint32_t value = value_;
    uint32_t length = length_ >> kSymbolLengthShift;
    const InterleavedHalves distribution = m.distribution_;
    uint32_t sym, x, y;
    if (m.decoderTable_ != nullptr) {
      // value < length_ always holds (see init), so dv stays below
      // 2^15 + 64 and t at most three entries past the last slice: the
      // table has those entries (as the last symbol).
      uint32_t dv = value / length;
      uint32_t t = dv >> m.tableShift_;
      // The table's entry is the symbol or one below it; the table is fine
      // enough that it is mostly the symbol itself. The distribution ends
      // with an entry above every value, so the search stops at the last
      // symbol at the latest.
      sym = m.decoderTable_[t];
      uint32_t above = distribution[sym + 1];
      while (above <= dv) above = distribution[++sym + 1];
      x = distribution[sym] * length;
      y = sym != m.lastSymbol_ ? above * length : length_;
    } else {
      x = sym = 0;
      y = length_;
      uint32_t n = m.symbols_;
      uint32_t k = n >> 1;
      do {
        uint32_t z = length * distribution[k];
        bool above = z > value;
        n = above ? k : n;
        y = above ? z : y;
        sym = above ? sym : k;
        x = above ? x : z;
      } while ((k = (sym + n) >> 1) != sym);
    }
    return take(m, sym, x, y);
  }

  // decodeSymbol for models whose symbol mostly repeats: the symbol this
  // model decoded last is checked first, with two multiplications in place
  // of the division and the search (the symbol is the same either way: the
  // one whose slice of the interval holds the value).
  [[gnu::always_inline]] uint32_t decodeLikelySymbol(SymbolModel& m) {
    if (m.generation_ != generation_) [[unlikely]]
      m.refresh(generation_);
    const uint32_t sym = m.guess_;
    const uint32_t length = length_ >> kSymbolLengthShift;
    const InterleavedHalves distribution = m.distribution_;
    const uint32_t x = distribution[sym] * length;
    const uint32_t y = sym != m.lastSymbol_ ? distribution[sym + 1] * length : length_;
    if (value_ - x < y - x) return take(m, sym, x, y);  // x <= value_ < y, in one comparison
    m.guess_ = decodeSymbol(m);
    return m.guess_;
  }

  // Raw bits without a model (bits: 1 to 32). Above 19 bits: the low 16,
  // then the rest (see readWide).
  [[gnu::always_inline]] uint32_t readBits(uint32_t bits) {
    if (bits > 19) return readWide(bits - 16);
    return readBitsUpTo19(bits);
  }
  [[gnu::always_inline]] uint32_t readShort() {
    length_ >>= 16;
    uint32_t sym = value_ / length_;
    value_ -= length_ * sym;
    settle<2>();
    return sym & 0xFFFFu;
  }
  // Two raw 16-bit halves, the low one first.
  [[gnu::always_inline]] uint32_t readInt() { return readWide(16); }

 protected:
  // Narrows the interval to the symbol's slice [x, y) and counts it.
  [[gnu::always_inline]] uint32_t take(SymbolModel& m, uint32_t sym, uint32_t x, uint32_t y) {
    value_ -= x;
    length_ = y - x;
    settle<2>();
    ++m.symbolCount()[sym];
    if (--m.symbolsUntilUpdate_ == 0) [[unlikely]]
      m.update();
    return sym;
  }
  [[gnu::always_inline]] uint32_t readBitsUpTo19(uint32_t bits) {
    length_ >>= bits;
    uint32_t sym = value_ / length_;
    value_ -= length_ * sym;
    settle();
    return sym;
  }
  // 16 raw bits, then `high` more (4 to 16), as readShort and then
  // readBitsUpTo19 take them, with one division instead of two: the first
  // divides by d = length_ >> 16 and leaves d as the length, which the next
  // two bytes bring back above 2^24 as d << 16; the second divides by
  // d << (16 - high). So the value with those two bytes appended, divided by
  // d, gives the first quotient times 2^16 plus a remainder's quotient whose
  // top `high` bits are the second.
  [[gnu::always_inline]] uint32_t readWide(uint32_t high) {
    uint32_t divisor = length_ >> 16;
    uint32_t b0 = bytes_.next();
    uint32_t b1 = bytes_.next();
    uint64_t wide = uint64_t(value_) << 16 | b0 << 8 | b1;
    uint64_t q = wide / divisor;
    uint32_t rest = static_cast<uint32_t>(wide - q * divisor);
    uint32_t low = static_cast<uint32_t>(q >> 16) & 0xFFFFu;
    uint32_t second = static_cast<uint32_t>(q) & 0xFFFFu;
    uint32_t shift = 16 - high;
    value_ = (second & ((1u << shift) - 1)) * divisor + rest;
    length_ = divisor << shift;
    settle<2>();
    return (second >> shift) << 16 | low;
  }
  // A fresh run from the stream's first four bytes (big-endian in first).
  void begin(uint32_t first) {
    generation_ = newDecoderGeneration();
    length_ = kMaxLength;
    // Every primitive keeps value_ below length_ (it takes away the lower
    // end of the decoded interval, which lies at or below value_, and keeps
    // the interval's length; renormalising shifts both alike); only the
    // first four bytes could start outside, and only damaged data does.
    value_ = first < length_ ? first : length_ - 1;
  }
  // Brings the length back to 2^24 or above (no primitive leaves it below
  // 2^0: at most three bytes; kMost, the most the caller's primitive needs).
  // Over padded bytes without a branch: the count of bytes follows from the
  // length, and the next four bytes are at hand. Symbols, bits and the raw
  // bits after 16 leave a length of 2^8 or more (see kSymbolMaxBytes): two
  // bytes at the most, so one comparison fewer.
  template <uint32_t kMost = 3>
  [[gnu::always_inline]] void settle() {
    static_assert(kMost == 2 || kMost == 3, "a primitive needs two or three bytes at the most");
    if constexpr (Bytes::kPadded) {
      // One shift count for all three shifts (the next bytes come down
      // from the top of a 64-bit word), and the count kept at full width.
      const uint32_t length = length_;
      size_t bytes = size_t(length < (1u << 24)) + size_t(length < (1u << 16));
      if constexpr (kMost == 3) bytes += size_t(length < (1u << 8));
      const uint32_t shift = static_cast<uint32_t>(8 * bytes);
      const uint64_t next = bytes_.peek32();
      value_ = static_cast<uint32_t>(uint64_t(value_) << shift) | static_cast<uint32_t>((next << shift) >> 32);
      length_ = static_cast<uint32_t>(uint64_t(length) << shift);
      bytes_.at += bytes;
    } else if (length_ < kMinLength) {
      renormalize();
    }
  }
  [[gnu::always_inline]] void renormalize() {
    do {
      value_ = (value_ << 8) | bytes_.next();
    } while ((length_ <<= 8) < kMinLength);
  }

  Bytes bytes_;
  uint64_t generation_ = 0;
  uint32_t value_ = 0;
  uint32_t length_ = 0;
};

// The unchecked decoder of the point loops (see above).
class BufferDecoder : public RangeDecoder<BufferBytes> {
 public:
  // Where the next byte would be read.
  const uint8_t* position() const { return bytes_.at; }

 private:
  friend class ArithmeticDecoder;
};

// The decoder of a layer held in memory with zeros after it (see Layer).
class LayerDecoder : public RangeDecoder<PaddedBytes> {
 public:
  // Starts decoding at at (reads the first four bytes). The models it reads
  // start afresh.
  void init(const uint8_t* at) {
    bytes_.at = at;
    const uint32_t first = bytes_.peek32();
    bytes_.at = at + 4;
    begin(first);
  }
  // Where the next byte would be read.
  const uint8_t* position() const { return bytes_.at; }
};

class ArithmeticDecoder : public RangeDecoder<StreamBytes> {
 public:
  // Starts decoding from in (reads the first four bytes). The models it
  // reads start afresh.
  void init(ByteStream* in) {
    bytes_.in = in;
    uint32_t first = uint32_t(in->getByte()) << 24;
    first |= uint32_t(in->getByte()) << 16;
    first |= uint32_t(in->getByte()) << 8;
    first |= uint32_t(in->getByte());
    begin(first);
  }
  ByteStream* stream() const { return bytes_.in; }

  // Goes on without checks from at, which holds enough bytes for what the
  // caller decodes (the stream's next bytes, reserved).
  BufferDecoder unchecked(const uint8_t* at) const {
    BufferDecoder d;
    d.bytes_.at = at;
    d.generation_ = generation_;
    d.value_ = value_;
    d.length_ = length_;
    return d;
  }
  // Takes the state back from the unchecked decoder (the caller hands its
  // position back to the stream).
  void resume(const BufferDecoder& d) {
    value_ = d.value_;
    length_ = d.length_;
  }
};

// Decodes integers as prediction plus a correction. The correction's
// magnitude class k (the number of bits it needs) is coded with a per-context
// model; the value inside the class with a model per k (the high bits only,
// for k above bitsHigh, the rest raw). Results wrap into the value range of
// `bits` bits (all of int32 for 32).
class IntegerDecoder {
 public:
  // searchTables: the corrections' models find their symbols through tables
  // (see SymbolModel).
  IntegerDecoder(uint32_t bits, uint32_t contexts, uint32_t bitsHigh = 8, bool searchTables = false);
  IntegerDecoder(const IntegerDecoder&) = delete;
  IntegerDecoder& operator=(const IntegerDecoder&) = delete;

  void reset();

  template <class Decoder>
  [[gnu::always_inline]] int32_t decode(Decoder& dec, int32_t predicted, uint32_t context = 0) {
    int32_t corrector = readCorrector(dec, magnitude_[context]);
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
  template <class Decoder>
  [[gnu::always_inline]] int32_t readCorrector(Decoder& dec, SymbolModel& magnitude) {
    uint32_t k = dec.decodeSymbol(magnitude);
    k_ = k;
    if (k == 0) return static_cast<int32_t>(dec.decodeBit(corrector0_));
    if (k >= 32) [[unlikely]]
      return corrMin_;
    uint32_t c = dec.decodeSymbol(corrector_[k - 1]);
    if (k > bitsHigh_) {
      uint32_t lowBits = k - bitsHigh_;
      c = (c << lowBits) | dec.readBits(lowBits);
    }
    // Back from [0, 2^k) to [-(2^k - 1), -2^(k-1)] or [2^(k-1) + 1, 2^k]
    // (either sign is as likely: computed without a branch). Wrapping 32-bit
    // arithmetic gives the same bits as the wide computation.
    uint32_t half = 1u << (k - 1);
    uint32_t negative = 0u - static_cast<uint32_t>(c < half);
    return static_cast<int32_t>(c + 1u - ((2u * half) & negative));
  }

  uint32_t corrBits_ = 0;
  uint32_t corrRange_ = 0;
  int32_t corrMin_ = 0;
  uint32_t bitsHigh_ = 8;
  uint32_t k_ = 0;
  SymbolModelArray magnitude_;  // one per context
  BitModel corrector0_;
  SymbolModelArray corrector_;  // index k - 1 for k = 1 to corrBits_
};

}  // namespace Korveth::Nexmora::Laszip
