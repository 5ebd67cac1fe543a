// The point loops decode from reserved bytes without checking each one.
// On any input, valid or not, that must decode exactly what the checked
// decoder does (zeros past the end included), stay inside the models'
// tables, and raise the overrun flag at the same step.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "LazTestSupport.h"

using namespace Korveth::Nexmora::Laszip;

namespace {

// Models of every table layout: none (up to 16 symbols), the smallest and
// largest tables, and the sizes the items use.
const uint32_t kSizes[] = {2, 5, 16, 17, 33, 64, 128, 256, 516, 2048};

struct Models {
  std::vector<std::unique_ptr<SymbolModel>> symbols;
  BitModel bit;
  IntegerDecoder wide{32, 2};
  IntegerDecoder narrow{16, 3};
  Models() {
    for (uint32_t n : kSizes) symbols.emplace_back(new SymbolModel(n));
  }
};

// One step: a symbol of every model, a bit, two integers and raw bits.
template <class Decoder>
std::vector<uint32_t> step(Decoder& dec, Models& m, int i) {
  std::vector<uint32_t> out;
  for (auto& model : m.symbols) {
    uint32_t s = dec.decodeSymbol(*model);
    EXPECT_LT(s, model->symbols());
    out.push_back(s);
  }
  out.push_back(dec.decodeBit(m.bit));
  out.push_back(static_cast<uint32_t>(m.wide.decode(dec, i * 977, i & 1)));
  out.push_back(static_cast<uint32_t>(m.narrow.decode(dec, i & 0xFFFF, i % 3)));
  out.push_back(dec.readBits(23));
  out.push_back(dec.readShort());
  out.push_back(dec.readInt());
  return out;
}
// The most bytes one step consumes.
constexpr size_t kStepBytes = 10 * kSymbolMaxBytes + kBitMaxBytes + 2 * kIntegerMaxBytes + 2 + kRawBitsMaxBytes + 2 + 4;

void expectSameDecoding(const std::vector<uint8_t>& bytes, const std::string& what) {
  SCOPED_TRACE(what);
  ByteStream checkedIn, uncheckedIn;
  checkedIn.attachMemory(bytes.data(), bytes.size());
  uncheckedIn.attachMemory(bytes.data(), bytes.size());
  ArithmeticDecoder checked, unchecked;
  checked.init(&checkedIn);
  unchecked.init(&uncheckedIn);
  Models a, b;
  // Past the end by a good margin: both then read zeros.
  int steps = static_cast<int>(bytes.size() / 8 + 40);
  for (int i = 0; i < steps; ++i) {
    std::vector<uint32_t> want = step(checked, a, i);
    BufferDecoder fast = unchecked.unchecked(uncheckedIn.reserve(kStepBytes));
    std::vector<uint32_t> got = step(fast, b, i);
    unchecked.resume(fast);
    uncheckedIn.release(fast.position());
    ASSERT_EQ(got, want) << "step " << i;
    ASSERT_EQ(uncheckedIn.overrun(), checkedIn.overrun()) << "step " << i;
    ASSERT_EQ(uncheckedIn.tell(), checkedIn.tell()) << "step " << i;
  }
  EXPECT_TRUE(uncheckedIn.overrun());
}

}  // namespace

TEST(LazEntropy, UncheckedDecodingMatchesCheckedOnAnyBytes) {
  std::mt19937 rng(7);
  auto randomBytes = [&](size_t n) {
    std::vector<uint8_t> b(n);
    for (uint8_t& v : b) v = static_cast<uint8_t>(rng());
    return b;
  };
  expectSameDecoding(std::vector<uint8_t>(300, 0xFF), "all ones");
  expectSameDecoding(std::vector<uint8_t>(300, 0x00), "all zeros");
  std::vector<uint8_t> onesFirst = randomBytes(500);
  for (int i = 0; i < 4; ++i) onesFirst[i] = 0xFF;
  expectSameDecoding(onesFirst, "starting with four 0xFF bytes");
  expectSameDecoding(std::vector<uint8_t>(3, 0x80), "shorter than the first read");
  for (int round = 0; round < 20; ++round)
    expectSameDecoding(randomBytes(64 + rng() % 2000), "random bytes, round " + std::to_string(round));

  // Valid data too: what the encoder wrote decodes to the same symbols.
  ArithmeticEncoder enc;
  SymbolModel e256(256), e17(17);
  for (uint32_t i = 0; i < 5000; ++i) {
    enc.encodeSymbol(e256, (i * 37) % 256);
    enc.encodeSymbol(e17, i % 17 == 0 ? i % 17 : 3);
  }
  std::vector<uint8_t> coded = enc.finish();
  ByteStream in;
  in.attachMemory(coded.data(), coded.size());
  ArithmeticDecoder dec;
  dec.init(&in);
  SymbolModel d256(256), d17(17);
  for (uint32_t i = 0; i < 5000; ++i) {
    BufferDecoder fast = dec.unchecked(in.reserve(2 * kSymbolMaxBytes));
    ASSERT_EQ(fast.decodeSymbol(d256), (i * 37) % 256) << i;
    ASSERT_EQ(fast.decodeSymbol(d17), i % 17 == 0 ? i % 17 : 3u) << i;
    dec.resume(fast);
    in.release(fast.position());
  }
  EXPECT_FALSE(in.overrun());
  EXPECT_EQ(in.remaining(), 0u);
}

TEST(LazEntropy, RawIntegersRoundTripBetweenModelledSymbols) {
  // readInt takes both halves with one division: check it against what the
  // encoder wrote as two shorts, at every length the symbols leave.
  std::mt19937 rng(11);
  std::vector<uint32_t> values(3000);
  for (uint32_t& v : values) v = static_cast<uint32_t>(rng());
  values[0] = 0;
  values[1] = 0xFFFFFFFFu;
  ArithmeticEncoder enc;
  SymbolModel side(300);
  for (size_t i = 0; i < values.size(); ++i) {
    enc.encodeSymbol(side, static_cast<uint32_t>(i % 300));
    enc.writeShort(values[i] & 0xFFFFu);
    enc.writeShort(values[i] >> 16);
  }
  std::vector<uint8_t> coded = enc.finish();
  for (bool unchecked : {false, true}) {
    SCOPED_TRACE(unchecked ? "unchecked" : "checked");
    ByteStream in;
    in.attachMemory(coded.data(), coded.size());
    ArithmeticDecoder dec;
    dec.init(&in);
    SymbolModel sideDecoded(300);
    for (size_t i = 0; i < values.size(); ++i) {
      if (unchecked) {
        BufferDecoder fast = dec.unchecked(in.reserve(kSymbolMaxBytes + 4));
        ASSERT_EQ(fast.decodeSymbol(sideDecoded), i % 300) << i;
        ASSERT_EQ(fast.readInt(), values[i]) << i;
        dec.resume(fast);
        in.release(fast.position());
      } else {
        ASSERT_EQ(dec.decodeSymbol(sideDecoded), i % 300) << i;
        ASSERT_EQ(dec.readInt(), values[i]) << i;
      }
    }
    EXPECT_FALSE(in.overrun());
    EXPECT_EQ(in.remaining(), 0u);
  }
}
