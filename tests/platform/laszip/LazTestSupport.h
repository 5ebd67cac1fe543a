#pragma once
// Helpers of the LAS/LAZ reader tests: reading and patching sample files,
// an arithmetic encoder (the mirror of the decoder, sharing its models) to
// write chunk tables of files assembled from the samples' chunks, and a
// tracker of the largest allocation made while a test runs a step.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/laszip/LasReader.h"
#include "platform/laszip/LazEntropy.h"
#include "support/Files.h"

namespace Korveth::Nexmora::Laszip {

// Range encoder with the decoder's conventions, for building test files.
class ArithmeticEncoder {
 public:
  void encodeBit(BitModel& m, uint32_t bit) {
    uint32_t x = m.bit0Prob_ * (length_ >> kBitLengthShift);
    if (bit == 0) {
      length_ = x;
      ++m.bit0Count_;
    } else {
      uint32_t init = base_;
      base_ += x;
      length_ -= x;
      if (init > base_) propagateCarry();
    }
    if (length_ < kMinLength) renormalize();
    if (--m.bitsUntilUpdate_ == 0) m.update();
  }
  void encodeSymbol(SymbolModel& m, uint32_t sym) {
    uint32_t x, init = base_;
    if (sym == m.lastSymbol_) {
      x = m.distribution_[sym] * (length_ >> kSymbolLengthShift);
      base_ += x;
      length_ -= x;
    } else {
      x = m.distribution_[sym] * (length_ >>= kSymbolLengthShift);
      base_ += x;
      length_ = m.distribution_[sym + 1] * length_ - x;
    }
    if (init > base_) propagateCarry();
    if (length_ < kMinLength) renormalize();
    ++m.symbolCount()[sym];
    if (--m.symbolsUntilUpdate_ == 0) m.update();
  }
  void writeBits(uint32_t bits, uint32_t sym) {
    if (bits > 19) {
      writeShort(sym & 0xFFFF);
      sym >>= 16;
      bits -= 16;
    }
    uint32_t init = base_;
    base_ += sym * (length_ >>= bits);
    if (init > base_) propagateCarry();
    if (length_ < kMinLength) renormalize();
  }
  void writeShort(uint32_t sym) {
    uint32_t init = base_;
    base_ += sym * (length_ >>= 16);
    if (init > base_) propagateCarry();
    if (length_ < kMinLength) renormalize();
  }
  // Flushes so that the decoder's reads end exactly at the last byte.
  std::vector<uint8_t> finish() {
    uint32_t init = base_;
    bool anotherByte = true;
    if (length_ > 2 * kMinLength) {
      base_ += kMinLength;
      length_ = kMinLength >> 1;
    } else {
      base_ += kMinLength >> 1;
      length_ = kMinLength >> 9;
      anotherByte = false;
    }
    if (init > base_) propagateCarry();
    renormalize();
    out_.push_back(0);
    out_.push_back(0);
    if (anotherByte) out_.push_back(0);
    return out_;
  }

 private:
  void propagateCarry() {
    for (size_t i = out_.size(); i-- > 0;) {
      if (out_[i] == 0xFF) {
        out_[i] = 0;
      } else {
        ++out_[i];
        break;
      }
    }
  }
  void renormalize() {
    do {
      out_.push_back(static_cast<uint8_t>(base_ >> 24));
      base_ <<= 8;
    } while ((length_ <<= 8) < kMinLength);
  }
  std::vector<uint8_t> out_;
  uint32_t base_ = 0;
  uint32_t length_ = kMaxLength;
};

// The encoder's counterpart of IntegerDecoder.
class IntegerEncoder {
 public:
  IntegerEncoder(uint32_t bits, uint32_t contexts, uint32_t bitsHigh = 8) : bitsHigh_(bitsHigh) {
    corrBits_ = (bits > 0 && bits < 32) ? bits : 32;
    corrRange_ = corrBits_ < 32 ? (1u << corrBits_) : 0;
    for (uint32_t i = 0; i < contexts; ++i) magnitude_.emplace_back(new SymbolModel(corrBits_ + 1));
    corrector_.emplace_back(nullptr);
    for (uint32_t i = 1; i <= corrBits_; ++i)
      corrector_.emplace_back(new SymbolModel(i <= bitsHigh_ ? 1u << i : 1u << bitsHigh_));
  }
  void encode(ArithmeticEncoder& enc, int32_t predicted, int32_t real, uint32_t context = 0) {
    int64_t corr = static_cast<int32_t>(static_cast<uint32_t>(real) - static_cast<uint32_t>(predicted));
    if (corrRange_ != 0) {
      int64_t range = corrRange_, low = -(range / 2), high = low + range - 1;
      corr = static_cast<int64_t>(real) - predicted;
      if (corr < low) corr += range;
      else if (corr > high) corr -= range;
    }
    uint64_t c1 = corr <= 0 ? static_cast<uint64_t>(-corr) : static_cast<uint64_t>(corr - 1);
    uint32_t k = 0;
    while (c1 != 0) {
      c1 >>= 1;
      ++k;
    }
    enc.encodeSymbol(*magnitude_[context], k);
    if (k == 0) {
      enc.encodeBit(corrector0_, static_cast<uint32_t>(corr));
    } else if (k < 32) {
      int64_t c = corr < 0 ? corr + ((int64_t(1) << k) - 1) : corr - 1;
      if (k <= bitsHigh_) {
        enc.encodeSymbol(*corrector_[k], static_cast<uint32_t>(c));
      } else {
        uint32_t lowBits = k - bitsHigh_;
        enc.encodeSymbol(*corrector_[k], static_cast<uint32_t>(c >> lowBits));
        enc.writeBits(lowBits, static_cast<uint32_t>(c & ((int64_t(1) << lowBits) - 1)));
      }
    }
  }

 private:
  uint32_t corrBits_, corrRange_, bitsHigh_;
  std::vector<std::unique_ptr<SymbolModel>> magnitude_;
  BitModel corrector0_;
  std::vector<std::unique_ptr<SymbolModel>> corrector_;
};

}  // namespace Korveth::Nexmora::Laszip

namespace laztest {

using Bytes = std::vector<uint8_t>;

template <typename T>
T getAt(const Bytes& b, size_t offset) {
  T v;
  std::memcpy(&v, b.data() + offset, sizeof v);
  return v;
}
template <typename T>
void putAt(Bytes& b, size_t offset, T v) {
  std::memcpy(b.data() + offset, &v, sizeof v);
}

// The raw point records of an uncompressed LAS file, read with plain file
// access (no reader code involved).
struct RawLas {
  uint32_t recordLength = 0;
  uint64_t count = 0;
  std::vector<Bytes> records;
};
inline RawLas rawRecords(const std::filesystem::path& path) {
  Bytes b = qvtest::readFileBytes(path);
  RawLas r;
  uint32_t offset = getAt<uint32_t>(b, 96);
  r.recordLength = getAt<uint16_t>(b, 105);
  r.count = getAt<uint32_t>(b, 107);
  if (b[25] >= 4 && r.count == 0) r.count = getAt<uint64_t>(b, 247);
  for (uint64_t i = 0; i < r.count; ++i) {
    size_t at = offset + i * r.recordLength;
    r.records.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(at),
                           b.begin() + static_cast<std::ptrdiff_t>(at + r.recordLength));
  }
  return r;
}

// Where the parts of a LAZ sample lie.
struct LazLayout {
  uint32_t pointData = 0;    // offset of the chunk table pointer
  uint64_t table = 0;        // offset of the chunk table
  size_t laszipVlrData = 0;  // offset of the LASzip record's data
};
inline LazLayout lazLayout(const Bytes& b) {
  LazLayout l;
  l.pointData = getAt<uint32_t>(b, 96);
  l.table = static_cast<uint64_t>(getAt<int64_t>(b, l.pointData));
  size_t at = getAt<uint16_t>(b, 94);
  uint32_t vlrs = getAt<uint32_t>(b, 100);
  for (uint32_t i = 0; i < vlrs; ++i) {
    if (getAt<uint16_t>(b, at + 18) == 22204) l.laszipVlrData = at + 54;
    at += 54 + getAt<uint16_t>(b, at + 20);
  }
  return l;
}

// Encodes a chunk table: byte counts, and point counts for variable chunks.
inline Bytes encodeChunkTable(const std::vector<uint32_t>& bytes, const std::vector<uint32_t>& counts) {
  using namespace Korveth::Nexmora::Laszip;
  ArithmeticEncoder enc;
  IntegerEncoder ic(32, 2);
  uint32_t lastCount = 0, lastBytes = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (!counts.empty()) {
      ic.encode(enc, static_cast<int32_t>(lastCount), static_cast<int32_t>(counts[i]), 0);
      lastCount = counts[i];
    }
    ic.encode(enc, static_cast<int32_t>(lastBytes), static_cast<int32_t>(bytes[i]), 1);
    lastBytes = bytes[i];
  }
  Bytes out(8, 0);
  putAt<uint32_t>(out, 4, static_cast<uint32_t>(bytes.size()));
  Bytes coded = enc.finish();
  out.insert(out.end(), coded.begin(), coded.end());
  return out;
}

// A LAZ file built from a sample's header and its single chunk: `chunks`
// copies of the chunk (each optionally cut to a byte count), the chunk size
// field set to chunkSize (UINT32_MAX: variable), the header's point count to
// pointCount, and a chunk table unless withTable is false (then the table
// pointer points past the end, as in a file cut short).
struct AssembledLaz {
  Bytes file;
  std::vector<uint64_t> chunkFirsts;  // first point of each chunk
  std::vector<uint64_t> chunkStarts;  // file offset of each chunk
};
inline AssembledLaz assembleLaz(const Bytes& sample, uint32_t chunks, uint32_t chunkSize,
                                const std::vector<uint32_t>& counts, uint64_t pointCount, bool withTable,
                                const std::vector<uint32_t>& cutChunkTo = {}) {
  LazLayout l = lazLayout(sample);
  Bytes chunk(sample.begin() + l.pointData + 8, sample.begin() + static_cast<std::ptrdiff_t>(l.table));
  AssembledLaz a;
  a.file.assign(sample.begin(), sample.begin() + l.pointData + 8);
  putAt<uint32_t>(a.file, l.laszipVlrData + 12, chunkSize);
  bool las14 = sample[25] >= 4;
  if (las14) {
    putAt<uint32_t>(a.file, 107, 0);
    putAt<uint64_t>(a.file, 247, pointCount);
    putAt<uint64_t>(a.file, 235, 0);  // no EVLRs
    putAt<uint32_t>(a.file, 243, 0);
  } else {
    putAt<uint32_t>(a.file, 107, static_cast<uint32_t>(pointCount));
  }
  std::vector<uint32_t> sizes;
  uint64_t first = 0;
  for (uint32_t i = 0; i < chunks; ++i) {
    Bytes c = chunk;
    if (i < cutChunkTo.size() && cutChunkTo[i] != 0) c.resize(cutChunkTo[i]);
    a.chunkFirsts.push_back(first);
    a.chunkStarts.push_back(a.file.size());
    first += counts.empty() ? chunkSize : counts[i];
    sizes.push_back(static_cast<uint32_t>(c.size()));
    a.file.insert(a.file.end(), c.begin(), c.end());
  }
  uint64_t tableAt = a.file.size();
  if (withTable) {
    Bytes table = encodeChunkTable(sizes, chunkSize == UINT32_MAX ? counts : std::vector<uint32_t>{});
    a.file.insert(a.file.end(), table.begin(), table.end());
    putAt<int64_t>(a.file, l.pointData, static_cast<int64_t>(tableAt));
  } else {
    putAt<int64_t>(a.file, l.pointData, static_cast<int64_t>(tableAt + 4096));
  }
  return a;
}

// Largest single allocation and total bytes allocated while tracking is on
// (counted by the test program's global operator new).
struct AllocationStats {
  size_t largest = 0;
  size_t total = 0;
};
void startTrackingAllocations();
AllocationStats stopTrackingAllocations();

}  // namespace laztest
