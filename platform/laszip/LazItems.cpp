#include "platform/laszip/LazItems.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/common/QvByteOrder.h"

namespace Korveth::Nexmora::Laszip {

static_assert(std::endian::native == std::endian::little, "LAS records are little-endian; so is this host");

namespace {

using Korveth::Nexmora::Foundation::loadLittleEndian;
using Korveth::Nexmora::Foundation::storeLittleEndian;

inline int32_t wrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrapMul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline uint32_t clampByte(int32_t v) { return v < 0 ? 0u : (v > 255 ? 255u : static_cast<uint32_t>(v)); }

// Point-wise prediction context of a (number of returns, return number) pair:
// the valid pairs of up to five returns get contexts 0 to 14, everything else
// shares 15 or a neighbour. Indexed [n][r].
const uint8_t kReturnMap[8][8] = {{15, 14, 13, 12, 11, 10, 9, 8},  {14, 0, 1, 3, 6, 10, 10, 9},
                                  {13, 1, 2, 4, 7, 11, 11, 10},    {12, 3, 4, 5, 8, 12, 12, 11},
                                  {11, 6, 7, 8, 9, 13, 13, 12},    {10, 10, 11, 12, 13, 14, 14, 13},
                                  {9, 10, 11, 12, 13, 14, 15, 14}, {8, 9, 10, 11, 12, 13, 14, 15}};

// Layered coordinate context of (n, r): 0 single return, 1 and 2 first and
// last of two, 3, 4, 5 first, intermediate and last of more. Indexed [n][r].
struct ReturnMap6 {
  uint8_t v[16][16];
  constexpr ReturnMap6() : v() {
    for (uint32_t n = 0; n < 16; ++n)
      for (uint32_t r = 0; r < 16; ++r) v[n][r] = compute(n, r);
  }
  static constexpr uint8_t compute(uint32_t n, uint32_t r) {
    if (n <= 1 && r <= 1) return n == r ? 0 : 1;
    if (n == 2 && r >= 1 && r <= 2) return static_cast<uint8_t>(r);
    if (r <= 1) return 3;
    if (r >= n) return 5;
    return 4;
  }
};
constexpr ReturnMap6 kReturnMap6;

// Elevation context: how far the return is from the last one, at most 7.
inline uint32_t returnLevel(uint32_t n, uint32_t r) {
  uint32_t d = n > r ? n - r : r - n;
  return d < 7 ? d : 7;
}

inline uint32_t coordinateContext(uint32_t k) { return k < 20 ? (k & ~1u) : 20u; }
inline uint32_t heightContext(uint32_t k) { return k < 18 ? (k & ~1u) : 18u; }

// Codes of the GPS time multiplier model.
constexpr int32_t kGpsMulti = 500;
constexpr int32_t kGpsMultiMinus = -10;
constexpr uint32_t kGpsMultiUnchanged = kGpsMulti - kGpsMultiMinus + 1;  // 511
constexpr uint32_t kGpsMultiCodeFull = kGpsMulti - kGpsMultiMinus + 2;   // 512
constexpr uint32_t kGpsMultiTotal = kGpsMulti - kGpsMultiMinus + 6;      // 516 (layered: 515)

}  // namespace

// ---------------------------------------------------------------------------
// GPS time

GpsTimeDecoder::GpsTimeDecoder(bool layered)
    : multi_(layered ? kGpsMultiTotal - 1 : kGpsMultiTotal),
      zeroDiff_(layered ? 5 : 6),
      ic_(32, 9),
      layered_(layered) {}

void GpsTimeDecoder::reset(uint64_t firstTimeBits) {
  multi_.reset();
  zeroDiff_.reset();
  ic_.reset();
  last_ = next_ = 0;
  for (int i = 0; i < 4; ++i) {
    lastTime_[i] = 0;
    lastDiff_[i] = 0;
    multiExtreme_[i] = 0;
  }
  lastTime_[0] = firstTimeBits;
}

void GpsTimeDecoder::countExtreme(int32_t diff) {
  // A difference far off the expected multiple becomes the new reference
  // difference after it has happened more than three times in a row.
  if (++multiExtreme_[last_] > 3) {
    lastDiff_[last_] = diff;
    multiExtreme_[last_] = 0;
  }
}

template <class Decoder>
[[gnu::always_inline]] inline void GpsTimeDecoder::decode(Decoder& dec) {
  // What the integer decoded below stands for.
  enum Use { kFirstDifference, kDifference, kExtremeDifference, kMultipleOfOne, kHighBits };
  Use use = kDifference;
  int32_t predicted = 0;
  uint32_t context = 0;
  // Each pass either settles what to decode or switches to another sequence
  // and decodes again; valid data switches at most once in a row, damaged
  // data must not spin.
  int pass = 0;
  for (;; ++pass) {
    if (pass == 8) return;
    if (lastDiff_[last_] == 0) {
      // The layered coder signals "unchanged" elsewhere, so its codes start at 1.
      uint32_t code = layered_ ? dec.decodeLikelySymbol(zeroDiff_) + 1 : dec.decodeSymbol(zeroDiff_);
      if (code == 0) return;  // unchanged
      if (code == 1) {
        use = kFirstDifference;
        break;
      }
      if (code == 2) {
        use = kHighBits;
        break;
      }
      last_ = (last_ + code - 2) & 3;
      continue;
    }
    // The layered coder has no "unchanged" code either: its codes from 511 on
    // are those of the point-wise coder plus one.
    uint32_t multi = layered_ ? dec.decodeLikelySymbol(multi_) : dec.decodeSymbol(multi_);
    if (layered_ && multi >= kGpsMultiUnchanged) ++multi;
    int32_t reference = lastDiff_[last_];
    if (multi == 1) {
      use = kMultipleOfOne;
      predicted = reference;
      context = 1;
      break;
    }
    if (multi < kGpsMultiUnchanged) {
      if (multi == 0) {
        use = kExtremeDifference;
        context = 7;
      } else if (multi < uint32_t(kGpsMulti)) {
        predicted = wrapMul(static_cast<int32_t>(multi), reference);
        context = multi < 10 ? 2 : 3;
      } else if (multi == uint32_t(kGpsMulti)) {
        use = kExtremeDifference;
        predicted = wrapMul(kGpsMulti, reference);
        context = 4;
      } else {
        int32_t negative = kGpsMulti - static_cast<int32_t>(multi);
        if (negative > kGpsMultiMinus) {
          predicted = wrapMul(negative, reference);
          context = 5;
        } else {
          use = kExtremeDifference;
          predicted = wrapMul(kGpsMultiMinus, reference);
          context = 6;
        }
      }
      break;
    }
    if (multi == kGpsMultiUnchanged) return;
    if (multi == kGpsMultiCodeFull) {
      use = kHighBits;
      break;
    }
    last_ = (last_ + multi - kGpsMultiCodeFull) & 3;
  }
  if (use == kHighBits) {
    // A time too far from the current sequence: its high 32 bits are
    // predicted from the current time's, the low 32 bits come raw.
    predicted = static_cast<int32_t>(lastTime_[last_] >> 32);
    context = 8;
  }
  int32_t value = ic_.decode(dec, predicted, context);
  switch (use) {
    case kHighBits: {
      next_ = (next_ + 1) & 3;
      lastTime_[next_] = uint64_t(static_cast<uint32_t>(value)) << 32 | dec.readInt();
      last_ = next_;
      lastDiff_[last_] = 0;
      multiExtreme_[last_] = 0;
      return;
    }
    case kFirstDifference:
      lastDiff_[last_] = value;
      multiExtreme_[last_] = 0;
      break;
    case kMultipleOfOne: multiExtreme_[last_] = 0; break;
    case kExtremeDifference: countExtreme(value); break;
    case kDifference: break;
  }
  lastTime_[last_] += static_cast<uint64_t>(static_cast<int64_t>(value));
}

// ---------------------------------------------------------------------------
// RGB

RgbModels::RgbModels()
    : byteUsed(128), diff{SymbolModel(256), SymbolModel(256), SymbolModel(256),
                          SymbolModel(256), SymbolModel(256), SymbolModel(256)} {}

void RgbModels::reset() {
  byteUsed.reset();
  for (auto& m : diff) m.reset();
}

// Decodes a colour into out from the previous colour last (16-bit channels).
template <class Decoder>
[[gnu::always_inline]] inline void decodeRgb(Decoder& dec, RgbModels& m, const uint16_t last[3], uint16_t out[3]) {
  // Bits 0 to 5 of `used` say which of the six bytes (low, high of R, G, B)
  // differ from the last colour; bit 6 that G and B differ from R at all.
  // G and B are predicted from the last value plus R's change.
  uint32_t used = dec.decodeSymbol(m.byteUsed);
  uint32_t r, g, b;
  if (used & 1) r = (dec.decodeSymbol(m.diff[0]) + (last[0] & 0xFFu)) & 0xFFu;
  else r = last[0] & 0xFFu;
  if (used & 2) r |= ((dec.decodeSymbol(m.diff[1]) + (last[0] >> 8)) & 0xFFu) << 8;
  else r |= last[0] & 0xFF00u;
  if (used & 64) {
    int32_t diff = static_cast<int32_t>(r & 0xFF) - static_cast<int32_t>(last[0] & 0xFF);
    if (used & 4) g = (dec.decodeSymbol(m.diff[2]) + clampByte(diff + (last[1] & 0xFF))) & 0xFFu;
    else g = last[1] & 0xFFu;
    if (used & 16) {
      uint32_t corr = dec.decodeSymbol(m.diff[4]);
      diff = (diff + (static_cast<int32_t>(g & 0xFF) - static_cast<int32_t>(last[1] & 0xFF))) / 2;
      b = (corr + clampByte(diff + (last[2] & 0xFF))) & 0xFFu;
    } else {
      b = last[2] & 0xFFu;
    }
    diff = static_cast<int32_t>(r >> 8) - static_cast<int32_t>(last[0] >> 8);
    if (used & 8) g |= ((dec.decodeSymbol(m.diff[3]) + clampByte(diff + (last[1] >> 8))) & 0xFFu) << 8;
    else g |= last[1] & 0xFF00u;
    if (used & 32) {
      uint32_t corr = dec.decodeSymbol(m.diff[5]);
      diff = (diff + (static_cast<int32_t>(g >> 8) - static_cast<int32_t>(last[1] >> 8))) / 2;
      b |= ((corr + clampByte(diff + (last[2] >> 8))) & 0xFFu) << 8;
    } else {
      b |= last[2] & 0xFF00u;
    }
  } else {
    g = b = r;
  }
  out[0] = static_cast<uint16_t>(r);
  out[1] = static_cast<uint16_t>(g);
  out[2] = static_cast<uint16_t>(b);
}

// ---------------------------------------------------------------------------
// Point-wise items

Point10Decoder::Point10Decoder()
    : changedValues_(64),
      icIntensity_(16, 4),
      icPointSource_(16, 1),
      bitByteModels_(256),
      classificationModels_(256),
      userDataModels_(256),
      icDx_(32, 2),
      icDy_(32, 22),
      icZ_(32, 20) {
  for (auto& m : scanAngleModels_) m.reset(new SymbolModel(256));
}

void Point10Decoder::init(const uint8_t* item) {
  for (int i = 0; i < 16; ++i) {
    lastXDiff_[i].reset();
    lastYDiff_[i].reset();
    lastIntensity_[i] = 0;
  }
  for (int32_t& h : lastHeight_) h = 0;
  changedValues_.reset();
  icIntensity_.reset();
  for (auto& m : scanAngleModels_) m->reset();
  icPointSource_.reset();
  bitByteModels_.reset();
  classificationModels_.reset();
  userDataModels_.reset();
  icDx_.reset();
  icDy_.reset();
  icZ_.reset();

  std::memcpy(&last_, item, sizeof last_);
  last_.intensity = 0;  // the intensity is predicted per return context, from 0
}

template <class Decoder>
[[gnu::always_inline]] inline void Point10Decoder::decode(Decoder& dec, uint8_t* item) {
  Fields p = last_;
  // Which of the bit byte, intensity, classification, scan angle, user data
  // and source ID changed (bits 5 to 0).
  uint32_t changed = dec.decodeSymbol(changedValues_);
  if (changed != 0) {
    if (changed & 32) p.returnBits = static_cast<uint8_t>(dec.decodeSymbol(bitByteModels_.get(p.returnBits)));
  }
  uint32_t r = p.returnBits & 7u;
  uint32_t n = (p.returnBits >> 3) & 7u;
  uint32_t m = kReturnMap[n][r];
  uint32_t l = returnLevel(n, r);
  if (changed != 0) {
    if (changed & 16) {
      p.intensity = static_cast<uint16_t>(icIntensity_.decode(dec, lastIntensity_[m], m < 3 ? m : 3));
      lastIntensity_[m] = p.intensity;
    } else {
      p.intensity = lastIntensity_[m];
    }
    if (changed & 8)
      p.classification = static_cast<uint8_t>(dec.decodeSymbol(classificationModels_.get(p.classification)));
    if (changed & 4) {
      uint32_t delta = dec.decodeSymbol(*scanAngleModels_[(p.returnBits >> 6) & 1]);
      p.scanAngle = static_cast<uint8_t>(delta + p.scanAngle);
    }
    if (changed & 2) p.userData = static_cast<uint8_t>(dec.decodeSymbol(userDataModels_.get(p.userData)));
    if (changed & 1) p.pointSource = static_cast<uint16_t>(icPointSource_.decode(dec, p.pointSource));
  }

  // X and Y from the median of the last five differences of this return
  // context; the magnitude of X's correction selects Y's context, both
  // select Z's, which is predicted from the last height at the same level.
  uint32_t single = n == 1 ? 1u : 0u;
  int32_t diff = icDx_.decode(dec, lastXDiff_[m].get(), single);
  p.x = wrapAdd(p.x, diff);
  lastXDiff_[m].add(diff);
  uint32_t kx = icDx_.k();
  diff = icDy_.decode(dec, lastYDiff_[m].get(), single + coordinateContext(kx));
  p.y = wrapAdd(p.y, diff);
  lastYDiff_[m].add(diff);
  uint32_t kBits = (kx + icDy_.k()) / 2;
  p.z = icZ_.decode(dec, lastHeight_[l], single + heightContext(kBits));
  lastHeight_[l] = p.z;

  last_ = p;
  std::memcpy(item, &p, sizeof p);
}

void GpsTime11Decoder::init(const uint8_t* item) { coder_.reset(loadLittleEndian<uint64_t>(item)); }

template <class Decoder>
[[gnu::always_inline]] inline void GpsTime11Decoder::decode(Decoder& dec, uint8_t* item) {
  coder_.decode(dec);
  storeLittleEndian(item, coder_.timeBits());
}

void Rgb12Decoder::init(const uint8_t* item) {
  models_.reset();
  for (int i = 0; i < 3; ++i) last_[i] = loadLittleEndian<uint16_t>(item + 2 * i);
}

template <class Decoder>
[[gnu::always_inline]] inline void Rgb12Decoder::decode(Decoder& dec, uint8_t* item) {
  uint16_t out[3];
  decodeRgb(dec, models_, last_, out);
  for (int i = 0; i < 3; ++i) last_[i] = out[i];
  std::memcpy(item, out, sizeof out);
}

ByteDecoder::ByteDecoder(uint32_t count) : models_(count), last_(count) {
  for (auto& m : models_) m.reset(new SymbolModel(256));
}

void ByteDecoder::init(const uint8_t* item) {
  for (auto& m : models_) m->reset();
  std::memcpy(last_.data(), item, last_.size());
}

template <class Decoder>
inline void ByteDecoder::decode(Decoder& dec, uint8_t* item) {
  size_t count = last_.size();
  uint8_t* last = last_.data();
  std::unique_ptr<SymbolModel>* models = models_.data();
  for (size_t i = 0; i < count; ++i) {
    uint8_t v = static_cast<uint8_t>(last[i] + dec.decodeSymbol(*models[i]));
    item[i] = v;
    last[i] = v;
  }
}

PointwiseDecoder::PointwiseDecoder(int32_t gpsOffset, int32_t rgbOffset, uint32_t bytesOffset, uint32_t extraBytes) {
  reserveBytes_ = Point10Decoder::kMaxBytes;
  if (gpsOffset >= 0) {
    gpsTime11_.reset(new GpsTime11Decoder);
    gpsOffset_ = static_cast<uint32_t>(gpsOffset);
    reserveBytes_ += GpsTimeDecoder::kMaxBytes;
  }
  if (rgbOffset >= 0) {
    rgb12_.reset(new Rgb12Decoder);
    rgbOffset_ = static_cast<uint32_t>(rgbOffset);
    reserveBytes_ += RgbModels::kMaxBytes;
  }
  if (extraBytes > 0) {
    bytes_.reset(new ByteDecoder(extraBytes));
    bytesOffset_ = bytesOffset;
    reserveBytes_ += extraBytes * kSymbolMaxBytes;
  }
  bool gps = gpsTime11_ != nullptr, rgb = rgb12_ != nullptr, bytes = bytes_ != nullptr;
  if (bytes) decode_ = &decodeWith<true, true, true>;  // rare: one function for all, items checked at run time
  else if (gps && rgb) decode_ = &decodeWith<true, true, false>;
  else if (gps) decode_ = &decodeWith<true, false, false>;
  else if (rgb) decode_ = &decodeWith<false, true, false>;
  else decode_ = &decodeWith<false, false, false>;
}

PointwiseDecoder::~PointwiseDecoder() = default;

void PointwiseDecoder::init(const uint8_t* record, ByteStream* in) {
  point10_.init(record);
  if (gpsTime11_) gpsTime11_->init(record + gpsOffset_);
  if (rgb12_) rgb12_->init(record + rgbOffset_);
  if (bytes_) bytes_->init(record + bytesOffset_);
  dec_.init(in);
}

// One function per combination of items, with every item's decoding inlined
// and the decoder's state in a local variable. The combination with extra
// bytes (rare) checks for each optional item.
template <bool kGps, bool kRgb, bool kBytes>
void PointwiseDecoder::decodeWith(PointwiseDecoder& self, uint8_t* record) {
  ByteStream& in = *self.dec_.stream();
  BufferDecoder dec = self.dec_.unchecked(in.reserve(self.reserveBytes_));
  self.point10_.decode(dec, record);
  if (kGps && (!kBytes || self.gpsTime11_)) self.gpsTime11_->decode(dec, record + self.gpsOffset_);
  if (kRgb && (!kBytes || self.rgb12_)) self.rgb12_->decode(dec, record + self.rgbOffset_);
  if (kBytes) self.bytes_->decode(dec, record + self.bytesOffset_);
  self.dec_.resume(dec);
  in.release(dec.position());
}

// ---------------------------------------------------------------------------
// Layered items

// What one point can read from a layer at the most, and the layer's start.
static_assert(GpsTimeDecoder::kMaxBytes + 4 <= Layer::kPadding && RgbModels::kMaxBytes + 4 <= Layer::kPadding &&
                  4 * kSymbolMaxBytes + 2 * kIntegerMaxBytes + 4 <= Layer::kPadding,
              "the padding after a layer holds what a point can read beyond it");

void Layer::attach(const uint8_t* data, uint32_t bytes, bool start) {
  present = bytes > 0;
  if (present || start) {
    dec.init(data);
    end = reinterpret_cast<uintptr_t>(data + bytes);
  } else {
    end = UINTPTR_MAX;
  }
}

// The POINT14 fields, unpacked from the 30-byte record.
struct Point14Decoder::State {
  int32_t x = 0, y = 0, z = 0;
  uint16_t intensity = 0;
  uint8_t returnNumber = 0, numberOfReturns = 0;
  uint8_t classFlags = 0, scannerChannel = 0, scanDirection = 0, edge = 0;
  uint8_t classification = 0, userData = 0;
  int16_t scanAngle = 0;
  uint16_t pointSource = 0;
  uint64_t gpsBits = 0;
  bool gpsTimeChange = false;

  void unpack(const uint8_t* p) {
    x = loadLittleEndian<int32_t>(p);
    y = loadLittleEndian<int32_t>(p + 4);
    z = loadLittleEndian<int32_t>(p + 8);
    intensity = loadLittleEndian<uint16_t>(p + 12);
    returnNumber = p[14] & 15;
    numberOfReturns = p[14] >> 4;
    classFlags = p[15] & 15;
    scannerChannel = (p[15] >> 4) & 3;
    scanDirection = (p[15] >> 6) & 1;
    edge = p[15] >> 7;
    classification = p[16];
    userData = p[17];
    scanAngle = loadLittleEndian<int16_t>(p + 18);
    pointSource = loadLittleEndian<uint16_t>(p + 20);
    gpsBits = loadLittleEndian<uint64_t>(p + 22);
  }
  void pack(uint8_t* p) const {
    storeLittleEndian(p, x);
    storeLittleEndian(p + 4, y);
    storeLittleEndian(p + 8, z);
    storeLittleEndian(p + 12, intensity);
    p[14] = static_cast<uint8_t>(returnNumber | numberOfReturns << 4);
    p[15] = static_cast<uint8_t>(classFlags | scannerChannel << 4 | scanDirection << 6 | edge << 7);
    p[16] = classification;
    p[17] = userData;
    storeLittleEndian(p + 18, scanAngle);
    storeLittleEndian(p + 20, pointSource);
    storeLittleEndian(p + 22, gpsBits);
  }
};

// Everything POINT14 predicts from, kept per scanner channel. The integers'
// corrections find their symbols through tables: where a bisection's steps
// (and their number) depend on the magnitude class, which changes from
// point to point, a table look-up takes one division and mostly no branch,
// so fewer mispredicted branches hold up the decoding of the other layers
// that the processor runs alongside.
struct Point14Decoder::Context {
  Context()
      : scannerChannel(3),
        numberOfReturns(16),
        returnNumberGpsSame(13),
        returnNumber(16),
        dX(32, 2, 8, true),
        dY(32, 22, 8, true),
        z(32, 20, 8, true),
        classification(256),
        flags(64),
        userData(256),
        intensity(16, 4, 8, true),
        scanAngle(16, 2, 8, true),
        pointSource(16, 1, 8, true),
        gps(true) {
    for (auto& m : changedValues) m.reset(new SymbolModel(128));
  }
  bool unused = true;
  State last;
  uint16_t lastIntensity[8] = {};
  StreamingMedian5 lastXDiff[12], lastYDiff[12];
  int32_t lastZ[8] = {};

  std::unique_ptr<SymbolModel> changedValues[8];
  SymbolModel scannerChannel;
  LazyModels<16> numberOfReturns;
  SymbolModel returnNumberGpsSame;
  LazyModels<16> returnNumber;
  IntegerDecoder dX, dY, z;
  LazyModels<64> classification, flags, userData;
  IntegerDecoder intensity, scanAngle, pointSource;
  GpsTimeDecoder gps;
};

Point14Decoder::Point14Decoder() {
  const uint32_t most[kLayers] = {4 * kSymbolMaxBytes + 2 * kIntegerMaxBytes,
                                  kIntegerMaxBytes,
                                  kSymbolMaxBytes,
                                  kSymbolMaxBytes,
                                  kIntegerMaxBytes,
                                  kIntegerMaxBytes,
                                  kSymbolMaxBytes,
                                  kIntegerMaxBytes,
                                  GpsTimeDecoder::kMaxBytes};
  for (uint32_t i = 0; i < kLayers; ++i) layers_[i].mostPerPoint = most[i];
}
Point14Decoder::~Point14Decoder() = default;

void Point14Decoder::initContext(uint32_t channel, const State& from) {
  if (!contexts_[channel]) contexts_[channel].reset(new Context);
  Context& c = *contexts_[channel];
  for (auto& m : c.changedValues) m->reset();
  c.scannerChannel.reset();
  c.numberOfReturns.reset();
  c.returnNumberGpsSame.reset();
  c.returnNumber.reset();
  c.dX.reset();
  c.dY.reset();
  for (int i = 0; i < 12; ++i) {
    c.lastXDiff[i].reset();
    c.lastYDiff[i].reset();
  }
  c.z.reset();
  for (int32_t& z : c.lastZ) z = from.z;
  c.classification.reset();
  c.flags.reset();
  c.userData.reset();
  c.intensity.reset();
  for (uint16_t& v : c.lastIntensity) v = from.intensity;
  c.scanAngle.reset();
  c.pointSource.reset();
  c.gps.reset(from.gpsBits);
  c.last = from;
  c.last.gpsTimeChange = false;
  c.unused = false;
}

void Point14Decoder::init(const uint8_t* item, const uint8_t* const* layerData, const uint32_t* layerBytes) {
  // Every point after the first needs the XY layer; without it the first
  // decode runs dry and overruns.
  for (uint32_t i = 0; i < kLayers; ++i) layers_[i].attach(layerData[i], layerBytes[i], i == 0);
  for (auto& c : contexts_)
    if (c) c->unused = true;
  State first;
  first.unpack(item);
  current_ = first.scannerChannel;
  initContext(current_, first);
}

bool Point14Decoder::overrun() const {
  bool any = false;
  for (const Layer& l : layers_) any |= l.overrun();
  return any;
}

// The fewest points any layer can still decode without a check.
static uint64_t safePointsOf(const Layer* layers, uint32_t count) {
  uint64_t fewest = UINT64_MAX;
  for (uint32_t i = 0; i < count; ++i) fewest = std::min(fewest, layers[i].safePoints());
  return fewest;
}

uint64_t Point14Decoder::safePoints() const { return safePointsOf(layers_, kLayers); }

uint32_t Point14Decoder::decodeAttributes() {
  Context* c = contexts_[current_].get();
  // The XY layer holds most of the work: its decoder's state is kept in a
  // local.
  LayerDecoder xy = layers_[0].dec;

  // The changes are coded in the context of the last point's return kind
  // (first: 1, last: 2) and of whether its GPS time changed (4). Bits of
  // `changed`: 6 scanner channel, 5 source ID, 4 GPS time, 3 scan angle,
  // 2 number of returns, 1 and 0 how the return number moved.
  const State& prev = c->last;
  uint32_t lpr = (prev.returnNumber == 1 ? 1u : 0u) + (prev.returnNumber >= prev.numberOfReturns ? 2u : 0u) +
                 (prev.gpsTimeChange ? 4u : 0u);
  uint32_t changed = xy.decodeLikelySymbol(*c->changedValues[lpr]);

  if (changed & 64) {
    uint32_t channel = (current_ + xy.decodeSymbol(c->scannerChannel) + 1) & 3u;
    if (!contexts_[channel] || contexts_[channel]->unused) initContext(channel, c->last);
    current_ = channel;
    c = contexts_[channel].get();
    c->last.scannerChannel = static_cast<uint8_t>(channel);
  }
  State& p = c->last;

  bool sourceChange = (changed & 32) != 0;
  uint32_t gpsChange = (changed & 16) ? 1u : 0u;
  bool angleChange = (changed & 8) != 0;

  uint32_t lastN = p.numberOfReturns;
  uint32_t lastR = p.returnNumber;
  uint32_t n = lastN;
  if (changed & 4) {
    n = xy.decodeSymbol(c->numberOfReturns.get(lastN));
    p.numberOfReturns = static_cast<uint8_t>(n);
  }
  uint32_t r;
  switch (changed & 3) {
    case 0: r = lastR; break;
    case 1: r = (lastR + 1) & 15u; break;
    case 2: r = (lastR + 15) & 15u; break;
    default:
      if (gpsChange) r = xy.decodeSymbol(c->returnNumber.get(lastR));
      else r = (lastR + xy.decodeSymbol(c->returnNumberGpsSame) + 2) & 15u;
      break;
  }
  p.returnNumber = static_cast<uint8_t>(r);

  uint32_t m = kReturnMap6.v[n][r];
  uint32_t l = returnLevel(n, r);
  // This point's return kind: single 3, first 2, last 1, intermediate 0.
  uint32_t cpr = (r == 1 ? 2u : 0u) + (r >= n ? 1u : 0u);

  if (layers_[2].present) {
    uint32_t ctx = ((p.classification & 0x1Fu) << 1) + (cpr == 3 ? 1u : 0u);
    p.classification = static_cast<uint8_t>(layers_[2].dec.decodeLikelySymbol(c->classification.get(ctx)));
  }
  if (layers_[3].present) {
    uint32_t ctx = uint32_t(p.edge) << 5 | uint32_t(p.scanDirection) << 4 | p.classFlags;
    uint32_t f = layers_[3].dec.decodeLikelySymbol(c->flags.get(ctx));
    p.edge = (f >> 5) & 1;
    p.scanDirection = (f >> 4) & 1;
    p.classFlags = f & 15;
  }
  if (layers_[4].present) {
    uint32_t ctx = (cpr << 1) | gpsChange;
    p.intensity = static_cast<uint16_t>(c->intensity.decode(layers_[4].dec, c->lastIntensity[ctx], cpr));
    c->lastIntensity[ctx] = p.intensity;
  }
  if (layers_[5].present && angleChange)
    p.scanAngle = static_cast<int16_t>(c->scanAngle.decode(layers_[5].dec, p.scanAngle, gpsChange));
  if (layers_[6].present)
    p.userData = static_cast<uint8_t>(layers_[6].dec.decodeLikelySymbol(c->userData.get(p.userData / 4u)));
  if (layers_[7].present && sourceChange)
    p.pointSource = static_cast<uint16_t>(c->pointSource.decode(layers_[7].dec, p.pointSource));
  if (layers_[8].present && gpsChange) {
    c->gps.decode(layers_[8].dec);
    p.gpsBits = c->gps.timeBits();
  }
  layers_[0].dec = xy;
  pending_.n = n;
  pending_.level = l;
  pending_.slot = (m << 1) | gpsChange;
  pending_.gpsChange = gpsChange != 0;
  return current_;
}

void Point14Decoder::decodeCoordinates(uint8_t* item) {
  Context* c = contexts_[current_].get();
  State& p = c->last;
  LayerDecoder xy = layers_[0].dec;
  const uint32_t n = pending_.n, l = pending_.level, slot = pending_.slot;
  int32_t diff = c->dX.decode(xy, c->lastXDiff[slot].get(), n == 1);
  p.x = wrapAdd(p.x, diff);
  c->lastXDiff[slot].add(diff);
  uint32_t kBits = c->dX.k();
  diff = c->dY.decode(xy, c->lastYDiff[slot].get(), (n == 1) + coordinateContext(kBits));
  p.y = wrapAdd(p.y, diff);
  c->lastYDiff[slot].add(diff);
  layers_[0].dec = xy;

  if (layers_[1].present) {
    kBits = (c->dX.k() + c->dY.k()) / 2;
    p.z = c->z.decode(layers_[1].dec, c->lastZ[l], (n == 1) + heightContext(kBits));
    c->lastZ[l] = p.z;
  }
  p.pack(item);
  p.gpsTimeChange = pending_.gpsChange;
}

struct Rgb14Decoder::Context {
  Context() : nirUsed(4), nirLow(256), nirHigh(256) {}
  bool unused = true;
  uint16_t last[4] = {};
  RgbModels rgb;
  SymbolModel nirUsed, nirLow, nirHigh;
};

Rgb14Decoder::Rgb14Decoder(bool nir) : nir_(nir) {
  layers_[0].mostPerPoint = RgbModels::kMaxBytes;
  layers_[1].mostPerPoint = 3 * kSymbolMaxBytes;
}
Rgb14Decoder::~Rgb14Decoder() = default;

void Rgb14Decoder::initContext(uint32_t channel, const uint16_t* from) {
  if (!contexts_[channel]) contexts_[channel].reset(new Context);
  Context& c = *contexts_[channel];
  c.rgb.reset();
  c.nirUsed.reset();
  c.nirLow.reset();
  c.nirHigh.reset();
  for (int i = 0; i < 4; ++i) c.last[i] = from[i];
  c.unused = false;
}

void Rgb14Decoder::init(const uint8_t* item, const uint8_t* const* layerData, const uint32_t* layerBytes,
                        uint32_t context) {
  for (uint32_t i = 0; i < layerCount(); ++i) layers_[i].attach(layerData[i], layerBytes[i]);
  for (auto& c : contexts_)
    if (c) c->unused = true;
  uint16_t first[4] = {};
  for (uint32_t i = 0; i < (nir_ ? 4u : 3u); ++i) first[i] = loadLittleEndian<uint16_t>(item + 2 * i);
  current_ = context & 3;
  initContext(current_, first);
}

bool Rgb14Decoder::overrun() const { return layers_[0].overrun() || layers_[1].overrun(); }

uint64_t Rgb14Decoder::safePoints() const { return safePointsOf(layers_, 2); }

void Rgb14Decoder::decode(uint8_t* item, uint32_t context) {
  if (context != current_) {
    // A channel seen for the first time in this chunk starts from the last
    // colour of the channel before it.
    uint16_t from[4];
    std::memcpy(from, contexts_[current_]->last, sizeof from);
    current_ = context & 3;
    if (!contexts_[current_] || contexts_[current_]->unused) initContext(current_, from);
  }
  Context& c = *contexts_[current_];
  uint16_t out[4];
  if (layers_[0].present) {
    LayerDecoder dec = layers_[0].dec;
    decodeRgb(dec, c.rgb, c.last, out);
    layers_[0].dec = dec;
    for (int i = 0; i < 3; ++i) c.last[i] = out[i];
  } else {
    for (int i = 0; i < 3; ++i) out[i] = c.last[i];
  }
  for (int i = 0; i < 3; ++i) storeLittleEndian(item + 2 * i, out[i]);
  if (!nir_) return;
  if (layers_[1].present) {
    LayerDecoder dec = layers_[1].dec;
    uint32_t used = dec.decodeSymbol(c.nirUsed);
    uint32_t v;
    if (used & 1) v = (dec.decodeSymbol(c.nirLow) + (c.last[3] & 0xFFu)) & 0xFFu;
    else v = c.last[3] & 0xFFu;
    if (used & 2) v |= ((dec.decodeSymbol(c.nirHigh) + (c.last[3] >> 8)) & 0xFFu) << 8;
    else v |= c.last[3] & 0xFF00u;
    c.last[3] = static_cast<uint16_t>(v);
    layers_[1].dec = dec;
  }
  storeLittleEndian(item + 6, c.last[3]);
}

struct Byte14Decoder::Context {
  explicit Context(uint32_t count) : models(count), last(count) {
    for (auto& m : models) m.reset(new SymbolModel(256));
  }
  bool unused = true;
  std::vector<std::unique_ptr<SymbolModel>> models;
  std::vector<uint8_t> last;
};

Byte14Decoder::Byte14Decoder(uint32_t count) : count_(count), layers_(new Layer[count]) {
  for (uint32_t i = 0; i < count; ++i) layers_[i].mostPerPoint = kSymbolMaxBytes;
}
Byte14Decoder::~Byte14Decoder() = default;

void Byte14Decoder::initContext(uint32_t channel, const uint8_t* from) {
  if (!contexts_[channel]) contexts_[channel].reset(new Context(count_));
  Context& c = *contexts_[channel];
  for (auto& m : c.models) m->reset();
  std::memcpy(c.last.data(), from, count_);
  c.unused = false;
}

void Byte14Decoder::init(const uint8_t* item, const uint8_t* const* layerData, const uint32_t* layerBytes,
                         uint32_t context) {
  for (uint32_t i = 0; i < count_; ++i) layers_[i].attach(layerData[i], layerBytes[i]);
  for (auto& c : contexts_)
    if (c) c->unused = true;
  current_ = context & 3;
  initContext(current_, item);
}

bool Byte14Decoder::overrun() const {
  bool any = false;
  for (uint32_t i = 0; i < count_; ++i) any |= layers_[i].overrun();
  return any;
}

uint64_t Byte14Decoder::safePoints() const { return safePointsOf(layers_.get(), count_); }

void Byte14Decoder::decode(uint8_t* item, uint32_t context) {
  if (context != current_) {
    std::vector<uint8_t>& from = contexts_[current_]->last;
    uint32_t next = context & 3;
    if (!contexts_[next] || contexts_[next]->unused) initContext(next, from.data());
    current_ = next;
  }
  Context& c = *contexts_[current_];
  for (uint32_t i = 0; i < count_; ++i) {
    if (layers_[i].present) {
      uint8_t v = static_cast<uint8_t>(c.last[i] + layers_[i].dec.decodeSymbol(*c.models[i]));
      c.last[i] = v;
    }
    item[i] = c.last[i];
  }
}

}  // namespace Korveth::Nexmora::Laszip
