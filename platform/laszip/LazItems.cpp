#include "platform/laszip/LazItems.h"

#include <bit>
#include <cstring>

namespace Korveth::Nexmora::Laszip {

static_assert(std::endian::native == std::endian::little, "LAS records are little-endian; so is this host");

namespace {

template <typename T>
inline T load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
inline void store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}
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
const uint8_t kReturnMap[8][8] = {
    {15, 14, 13, 12, 11, 10, 9, 8},  {14, 0, 1, 3, 6, 10, 10, 9},   {13, 1, 2, 4, 7, 11, 11, 10},
    {12, 3, 4, 5, 8, 12, 12, 11},    {11, 6, 7, 8, 9, 13, 13, 12},  {10, 10, 11, 12, 13, 14, 14, 13},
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
    : multi_(layered ? kGpsMultiTotal - 1 : kGpsMultiTotal), zeroDiff_(layered ? 5 : 6), ic_(32, 9), layered_(layered) {}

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

void GpsTimeDecoder::startSequence(ArithmeticDecoder& dec) {
  // A time too far from the current sequence: its high 32 bits are predicted
  // from the current time's, the low 32 bits come raw.
  next_ = (next_ + 1) & 3;
  uint32_t high = static_cast<uint32_t>(ic_.decode(dec, static_cast<int32_t>(lastTime_[last_] >> 32), 8));
  lastTime_[next_] = uint64_t(high) << 32 | dec.readInt();
  last_ = next_;
  lastDiff_[last_] = 0;
  multiExtreme_[last_] = 0;
}

void GpsTimeDecoder::countExtreme(int32_t diff) {
  // A difference far off the expected multiple becomes the new reference
  // difference after it has happened more than three times in a row.
  if (++multiExtreme_[last_] > 3) {
    lastDiff_[last_] = diff;
    multiExtreme_[last_] = 0;
  }
}

void GpsTimeDecoder::decode(ArithmeticDecoder& dec) {
  // Each pass either settles the time or switches to another sequence and
  // decodes again; valid data switches at most once in a row, damaged data
  // must not spin.
  for (int pass = 0; pass < 8; ++pass) {
    if (lastDiff_[last_] == 0) {
      // The layered coder signals "unchanged" elsewhere, so its codes start at 1.
      uint32_t code = dec.decodeSymbol(zeroDiff_) + (layered_ ? 1 : 0);
      if (code == 0) return;  // unchanged
      if (code == 1) {
        lastDiff_[last_] = ic_.decode(dec, 0, 0);
        lastTime_[last_] += static_cast<uint64_t>(static_cast<int64_t>(lastDiff_[last_]));
        multiExtreme_[last_] = 0;
        return;
      }
      if (code == 2) {
        startSequence(dec);
        return;
      }
      last_ = (last_ + code - 2) & 3;
      continue;
    }
    // The layered coder has no "unchanged" code either: its codes from 511 on
    // are those of the point-wise coder plus one.
    uint32_t multi = dec.decodeSymbol(multi_);
    if (layered_ && multi >= kGpsMultiUnchanged) ++multi;
    if (multi == 1) {
      lastTime_[last_] += static_cast<uint64_t>(static_cast<int64_t>(ic_.decode(dec, lastDiff_[last_], 1)));
      multiExtreme_[last_] = 0;
      return;
    }
    if (multi < kGpsMultiUnchanged) {
      int32_t diff;
      int32_t reference = lastDiff_[last_];
      if (multi == 0) {
        diff = ic_.decode(dec, 0, 7);
        countExtreme(diff);
      } else if (multi < uint32_t(kGpsMulti)) {
        diff = ic_.decode(dec, wrapMul(static_cast<int32_t>(multi), reference), multi < 10 ? 2 : 3);
      } else if (multi == uint32_t(kGpsMulti)) {
        diff = ic_.decode(dec, wrapMul(kGpsMulti, reference), 4);
        countExtreme(diff);
      } else {
        int32_t negative = kGpsMulti - static_cast<int32_t>(multi);
        if (negative > kGpsMultiMinus) {
          diff = ic_.decode(dec, wrapMul(negative, reference), 5);
        } else {
          diff = ic_.decode(dec, wrapMul(kGpsMultiMinus, reference), 6);
          countExtreme(diff);
        }
      }
      lastTime_[last_] += static_cast<uint64_t>(static_cast<int64_t>(diff));
      return;
    }
    if (multi == kGpsMultiUnchanged) return;
    if (multi == kGpsMultiCodeFull) {
      startSequence(dec);
      return;
    }
    last_ = (last_ + multi - kGpsMultiCodeFull) & 3;
  }
}

// ---------------------------------------------------------------------------
// RGB

RgbModels::RgbModels() : byteUsed(128) {
  for (auto& m : diff) m.reset(new SymbolModel(256));
}

void RgbModels::reset() {
  byteUsed.reset();
  for (auto& m : diff) m->reset();
}

void decodeRgb(ArithmeticDecoder& dec, RgbModels& m, const uint16_t last[3], uint16_t out[3]) {
  // Bits 0 to 5 of `used` say which of the six bytes (low, high of R, G, B)
  // differ from the last colour; bit 6 that G and B differ from R at all.
  // G and B are predicted from the last value plus R's change.
  uint32_t used = dec.decodeSymbol(m.byteUsed);
  uint32_t r, g, b;
  if (used & 1) r = (dec.decodeSymbol(*m.diff[0]) + (last[0] & 0xFFu)) & 0xFFu;
  else r = last[0] & 0xFFu;
  if (used & 2) r |= ((dec.decodeSymbol(*m.diff[1]) + (last[0] >> 8)) & 0xFFu) << 8;
  else r |= last[0] & 0xFF00u;
  if (used & 64) {
    int32_t diff = static_cast<int32_t>(r & 0xFF) - static_cast<int32_t>(last[0] & 0xFF);
    if (used & 4) g = (dec.decodeSymbol(*m.diff[2]) + clampByte(diff + (last[1] & 0xFF))) & 0xFFu;
    else g = last[1] & 0xFFu;
    if (used & 16) {
      uint32_t corr = dec.decodeSymbol(*m.diff[4]);
      diff = (diff + (static_cast<int32_t>(g & 0xFF) - static_cast<int32_t>(last[1] & 0xFF))) / 2;
      b = (corr + clampByte(diff + (last[2] & 0xFF))) & 0xFFu;
    } else {
      b = last[2] & 0xFFu;
    }
    diff = static_cast<int32_t>(r >> 8) - static_cast<int32_t>(last[0] >> 8);
    if (used & 8) g |= ((dec.decodeSymbol(*m.diff[3]) + clampByte(diff + (last[1] >> 8))) & 0xFFu) << 8;
    else g |= last[1] & 0xFF00u;
    if (used & 32) {
      uint32_t corr = dec.decodeSymbol(*m.diff[5]);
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

  x_ = load<int32_t>(item);
  y_ = load<int32_t>(item + 4);
  z_ = load<int32_t>(item + 8);
  intensity_ = 0;  // the intensity is predicted per return context, from 0
  returnBits_ = item[14];
  classification_ = item[15];
  scanAngle_ = item[16];
  userData_ = item[17];
  pointSource_ = load<uint16_t>(item + 18);
}

void Point10Decoder::decode(ArithmeticDecoder& dec, uint8_t* item) {
  // Which of the bit byte, intensity, classification, scan angle, user data
  // and source ID changed (bits 5 to 0).
  uint32_t changed = dec.decodeSymbol(changedValues_);
  if (changed != 0) {
    if (changed & 32) returnBits_ = static_cast<uint8_t>(dec.decodeSymbol(bitByteModels_.get(returnBits_)));
  }
  uint32_t r = returnBits_ & 7u;
  uint32_t n = (returnBits_ >> 3) & 7u;
  uint32_t m = kReturnMap[n][r];
  uint32_t l = returnLevel(n, r);
  if (changed != 0) {
    if (changed & 16) {
      intensity_ = static_cast<uint16_t>(icIntensity_.decode(dec, lastIntensity_[m], m < 3 ? m : 3));
      lastIntensity_[m] = intensity_;
    } else {
      intensity_ = lastIntensity_[m];
    }
    if (changed & 8) classification_ = static_cast<uint8_t>(dec.decodeSymbol(classificationModels_.get(classification_)));
    if (changed & 4) {
      uint32_t delta = dec.decodeSymbol(*scanAngleModels_[(returnBits_ >> 6) & 1]);
      scanAngle_ = static_cast<uint8_t>(delta + scanAngle_);
    }
    if (changed & 2) userData_ = static_cast<uint8_t>(dec.decodeSymbol(userDataModels_.get(userData_)));
    if (changed & 1) pointSource_ = static_cast<uint16_t>(icPointSource_.decode(dec, pointSource_));
  }

  // X and Y from the median of the last five differences of this return
  // context; the magnitude of X's correction selects Y's context, both
  // select Z's, which is predicted from the last height at the same level.
  int32_t diff = icDx_.decode(dec, lastXDiff_[m].get(), n == 1);
  x_ = wrapAdd(x_, diff);
  lastXDiff_[m].add(diff);
  uint32_t kBits = icDx_.k();
  diff = icDy_.decode(dec, lastYDiff_[m].get(), (n == 1) + coordinateContext(kBits));
  y_ = wrapAdd(y_, diff);
  lastYDiff_[m].add(diff);
  kBits = (icDx_.k() + icDy_.k()) / 2;
  z_ = icZ_.decode(dec, lastHeight_[l], (n == 1) + heightContext(kBits));
  lastHeight_[l] = z_;

  store(item, x_);
  store(item + 4, y_);
  store(item + 8, z_);
  store(item + 12, intensity_);
  item[14] = returnBits_;
  item[15] = classification_;
  item[16] = scanAngle_;
  item[17] = userData_;
  store(item + 18, pointSource_);
}

void GpsTime11Decoder::init(const uint8_t* item) { coder_.reset(load<uint64_t>(item)); }

void GpsTime11Decoder::decode(ArithmeticDecoder& dec, uint8_t* item) {
  coder_.decode(dec);
  store(item, coder_.timeBits());
}

void Rgb12Decoder::init(const uint8_t* item) {
  models_.reset();
  for (int i = 0; i < 3; ++i) last_[i] = load<uint16_t>(item + 2 * i);
}

void Rgb12Decoder::decode(ArithmeticDecoder& dec, uint8_t* item) {
  uint16_t out[3];
  decodeRgb(dec, models_, last_, out);
  for (int i = 0; i < 3; ++i) {
    store(item + 2 * i, out[i]);
    last_[i] = out[i];
  }
}

ByteDecoder::ByteDecoder(uint32_t count) : models_(count), last_(count) {
  for (auto& m : models_) m.reset(new SymbolModel(256));
}

void ByteDecoder::init(const uint8_t* item) {
  for (auto& m : models_) m->reset();
  std::memcpy(last_.data(), item, last_.size());
}

void ByteDecoder::decode(ArithmeticDecoder& dec, uint8_t* item) {
  size_t count = last_.size();
  for (size_t i = 0; i < count; ++i) {
    uint8_t v = static_cast<uint8_t>(last_[i] + dec.decodeSymbol(*models_[i]));
    item[i] = v;
    last_[i] = v;
  }
}

// ---------------------------------------------------------------------------
// Layered items

void Layer::attach(const uint8_t* data, uint32_t bytes) {
  stream.attachMemory(data, bytes);
  present = bytes > 0;
  if (present) dec.init(&stream);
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
    x = load<int32_t>(p);
    y = load<int32_t>(p + 4);
    z = load<int32_t>(p + 8);
    intensity = load<uint16_t>(p + 12);
    returnNumber = p[14] & 15;
    numberOfReturns = p[14] >> 4;
    classFlags = p[15] & 15;
    scannerChannel = (p[15] >> 4) & 3;
    scanDirection = (p[15] >> 6) & 1;
    edge = p[15] >> 7;
    classification = p[16];
    userData = p[17];
    scanAngle = load<int16_t>(p + 18);
    pointSource = load<uint16_t>(p + 20);
    gpsBits = load<uint64_t>(p + 22);
  }
  void pack(uint8_t* p) const {
    store(p, x);
    store(p + 4, y);
    store(p + 8, z);
    store(p + 12, intensity);
    p[14] = static_cast<uint8_t>(returnNumber | numberOfReturns << 4);
    p[15] = static_cast<uint8_t>(classFlags | scannerChannel << 4 | scanDirection << 6 | edge << 7);
    p[16] = classification;
    p[17] = userData;
    store(p + 18, scanAngle);
    store(p + 20, pointSource);
    store(p + 22, gpsBits);
  }
};

// Everything POINT14 predicts from, kept per scanner channel.
struct Point14Decoder::Context {
  Context()
      : scannerChannel(3),
        numberOfReturns(16),
        returnNumberGpsSame(13),
        returnNumber(16),
        dX(32, 2),
        dY(32, 22),
        z(32, 20),
        classification(256),
        flags(64),
        userData(256),
        intensity(16, 4),
        scanAngle(16, 2),
        pointSource(16, 1),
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

Point14Decoder::Point14Decoder() = default;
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
  for (uint32_t i = 0; i < kLayers; ++i) layers_[i].attach(layerData[i], layerBytes[i]);
  // Every point after the first needs the XY layer; without it the first
  // decode runs dry and raises the overrun flag.
  if (!layers_[0].present) layers_[0].dec.init(&layers_[0].stream);
  for (auto& c : contexts_)
    if (c) c->unused = true;
  State first;
  first.unpack(item);
  current_ = first.scannerChannel;
  initContext(current_, first);
}

bool Point14Decoder::overrun() const {
  for (const Layer& l : layers_)
    if (l.stream.overrun()) return true;
  return false;
}

void Point14Decoder::decode(uint8_t* item, uint32_t& context) {
  Context* c = contexts_[current_].get();
  ArithmeticDecoder& xy = layers_[0].dec;

  // The changes are coded in the context of the last point's return kind
  // (first: 1, last: 2) and of whether its GPS time changed (4). Bits of
  // `changed`: 6 scanner channel, 5 source ID, 4 GPS time, 3 scan angle,
  // 2 number of returns, 1 and 0 how the return number moved.
  const State& prev = c->last;
  uint32_t lpr = (prev.returnNumber == 1 ? 1u : 0u) + (prev.returnNumber >= prev.numberOfReturns ? 2u : 0u) +
                 (prev.gpsTimeChange ? 4u : 0u);
  uint32_t changed = xy.decodeSymbol(*c->changedValues[lpr]);

  if (changed & 64) {
    uint32_t channel = (current_ + xy.decodeSymbol(c->scannerChannel) + 1) & 3u;
    if (!contexts_[channel] || contexts_[channel]->unused) initContext(channel, c->last);
    current_ = channel;
    c = contexts_[channel].get();
    c->last.scannerChannel = static_cast<uint8_t>(channel);
  }
  context = current_;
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
    case 0:
      r = lastR;
      break;
    case 1:
      r = (lastR + 1) & 15u;
      break;
    case 2:
      r = (lastR + 15) & 15u;
      break;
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

  uint32_t slot = (m << 1) | gpsChange;
  int32_t diff = c->dX.decode(xy, c->lastXDiff[slot].get(), n == 1);
  p.x = wrapAdd(p.x, diff);
  c->lastXDiff[slot].add(diff);
  uint32_t kBits = c->dX.k();
  diff = c->dY.decode(xy, c->lastYDiff[slot].get(), (n == 1) + coordinateContext(kBits));
  p.y = wrapAdd(p.y, diff);
  c->lastYDiff[slot].add(diff);

  if (layers_[1].present) {
    kBits = (c->dX.k() + c->dY.k()) / 2;
    p.z = c->z.decode(layers_[1].dec, c->lastZ[l], (n == 1) + heightContext(kBits));
    c->lastZ[l] = p.z;
  }
  if (layers_[2].present) {
    uint32_t ctx = ((p.classification & 0x1Fu) << 1) + (cpr == 3 ? 1u : 0u);
    p.classification = static_cast<uint8_t>(layers_[2].dec.decodeSymbol(c->classification.get(ctx)));
  }
  if (layers_[3].present) {
    uint32_t ctx = uint32_t(p.edge) << 5 | uint32_t(p.scanDirection) << 4 | p.classFlags;
    uint32_t f = layers_[3].dec.decodeSymbol(c->flags.get(ctx));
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
    p.userData = static_cast<uint8_t>(layers_[6].dec.decodeSymbol(c->userData.get(p.userData / 4u)));
  if (layers_[7].present && sourceChange)
    p.pointSource = static_cast<uint16_t>(c->pointSource.decode(layers_[7].dec, p.pointSource));
  if (layers_[8].present && gpsChange) {
    c->gps.decode(layers_[8].dec);
    p.gpsBits = c->gps.timeBits();
  }
  p.pack(item);
  p.gpsTimeChange = gpsChange != 0;
}

struct Rgb14Decoder::Context {
  Context() : nirUsed(4), nirLow(256), nirHigh(256) {}
  bool unused = true;
  uint16_t last[4] = {};
  RgbModels rgb;
  SymbolModel nirUsed, nirLow, nirHigh;
};

Rgb14Decoder::Rgb14Decoder(bool nir) : nir_(nir) {}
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
  for (uint32_t i = 0; i < (nir_ ? 4u : 3u); ++i) first[i] = load<uint16_t>(item + 2 * i);
  current_ = context & 3;
  initContext(current_, first);
}

bool Rgb14Decoder::overrun() const { return layers_[0].stream.overrun() || (nir_ && layers_[1].stream.overrun()); }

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
    decodeRgb(layers_[0].dec, c.rgb, c.last, out);
    for (int i = 0; i < 3; ++i) c.last[i] = out[i];
  } else {
    for (int i = 0; i < 3; ++i) out[i] = c.last[i];
  }
  for (int i = 0; i < 3; ++i) store(item + 2 * i, out[i]);
  if (!nir_) return;
  if (layers_[1].present) {
    ArithmeticDecoder& dec = layers_[1].dec;
    uint32_t used = dec.decodeSymbol(c.nirUsed);
    uint32_t v;
    if (used & 1) v = (dec.decodeSymbol(c.nirLow) + (c.last[3] & 0xFFu)) & 0xFFu;
    else v = c.last[3] & 0xFFu;
    if (used & 2) v |= ((dec.decodeSymbol(c.nirHigh) + (c.last[3] >> 8)) & 0xFFu) << 8;
    else v |= c.last[3] & 0xFF00u;
    c.last[3] = static_cast<uint16_t>(v);
  }
  store(item + 6, c.last[3]);
}

struct Byte14Decoder::Context {
  explicit Context(uint32_t count) : models(count), last(count) {
    for (auto& m : models) m.reset(new SymbolModel(256));
  }
  bool unused = true;
  std::vector<std::unique_ptr<SymbolModel>> models;
  std::vector<uint8_t> last;
};

Byte14Decoder::Byte14Decoder(uint32_t count) : count_(count), layers_(new Layer[count]) {}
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
  for (uint32_t i = 0; i < count_; ++i)
    if (layers_[i].stream.overrun()) return true;
  return false;
}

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
