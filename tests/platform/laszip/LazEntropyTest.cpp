// The integer coder round trip over every magnitude class, including the
// corrections wider than the modelled high bits (partly raw bits) and the
// full 32-bit range; and the models' adaptation over enough symbols to halve
// their counts. The sample files reach only small corrections.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "LazTestSupport.h"

using namespace Korveth::Nexmora::Laszip;

namespace {

struct Coded {
  uint32_t bits;
  int32_t predicted;
  int32_t real;
  uint32_t context;
};

std::vector<Coded> sequence(uint32_t bits) {
  std::vector<Coded> out;
  std::mt19937 rng(bits * 7919u);
  int64_t low = bits < 32 ? 0 : INT32_MIN;
  int64_t high = bits < 32 ? (int64_t(1) << bits) - 1 : INT32_MAX;
  auto value = [&](int64_t v) { return static_cast<int32_t>(std::clamp(v, low, high)); };
  // Every magnitude class of the correction, both signs, at its edges.
  for (uint32_t k = 0; k <= 32; ++k) {
    int64_t span = int64_t(1) << std::min<uint32_t>(k, 31);
    for (int64_t corr : {span, -span, span + 1, -span + 1, span - 1}) {
      int32_t predicted = value(static_cast<int64_t>(rng() % 1000) + (bits < 32 ? 100 : 0));
      out.push_back({bits, predicted, value(predicted + corr), k % 3});
    }
  }
  out.push_back({bits, value(high), value(low), 0});
  out.push_back({bits, value(low), value(high), 1});
  // A long stretch of small corrections, as real data has.
  for (int i = 0; i < 40000; ++i) {
    int32_t predicted = value(static_cast<int64_t>(rng() % 5000));
    int64_t corr = static_cast<int64_t>(rng() % 9) - 4;
    out.push_back({bits, predicted, value(predicted + corr), static_cast<uint32_t>(i % 3)});
  }
  return out;
}

}  // namespace

TEST(LazEntropy, IntegerCoderRoundTripsEveryMagnitude) {
  for (uint32_t bits : {8u, 16u, 32u}) {
    SCOPED_TRACE(bits);
    std::vector<Coded> values = sequence(bits);
    ArithmeticEncoder enc;
    IntegerEncoder ie(bits, 3);
    SymbolModel sideModel(300);  // a second model interleaved with the integers
    for (size_t i = 0; i < values.size(); ++i) {
      ie.encode(enc, values[i].predicted, values[i].real, values[i].context);
      enc.encodeSymbol(sideModel, static_cast<uint32_t>(i % 7 == 0 ? i % 300 : 3));
    }
    std::vector<uint8_t> bytes = enc.finish();

    ByteStream in;
    in.attachMemory(bytes.data(), bytes.size());
    ArithmeticDecoder dec;
    dec.init(&in);
    IntegerDecoder id(bits, 3);
    SymbolModel sideDecoded(300);
    for (size_t i = 0; i < values.size(); ++i) {
      int32_t got = id.decode(dec, values[i].predicted, values[i].context);
      ASSERT_EQ(got, values[i].real) << "value " << i << " predicted " << values[i].predicted;
      ASSERT_EQ(dec.decodeSymbol(sideDecoded), static_cast<uint32_t>(i % 7 == 0 ? i % 300 : 3)) << "symbol " << i;
    }
    // The decoder read exactly what the encoder wrote.
    EXPECT_FALSE(in.overrun());
    EXPECT_EQ(in.remaining(), 0u);
  }
}

TEST(LazEntropy, DamagedInputDecodesWithoutReadingOutside) {
  // Random bytes are a valid input to the decoder: it must stay within its
  // tables and its buffer, and report running out of bytes.
  std::mt19937 rng(42);
  std::vector<uint8_t> noise(64);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
  ByteStream in;
  in.attachMemory(noise.data(), noise.size());
  ArithmeticDecoder dec;
  dec.init(&in);
  IntegerDecoder id(32, 2);
  SymbolModel big(2048), small(5);
  BitModel bit;
  for (int i = 0; i < 20000; ++i) {
    EXPECT_LT(dec.decodeSymbol(big), 2048u);
    EXPECT_LT(dec.decodeSymbol(small), 5u);
    dec.decodeBit(bit);
    id.decode(dec, i, i & 1);
    dec.readBits(23);
  }
  EXPECT_TRUE(in.overrun());
}
