#pragma once
// Decoders of the LAZ point items. Each works on the item's bytes exactly as
// the LAS point record stores them (little-endian), so that a decoded point
// is the record of the uncompressed file byte for byte.
//
// Point-wise items (version 2, formats 0 to 5): every item of a point is
// coded into one arithmetic stream, predicted from the previous point.
//   POINT10    the 20 core bytes (coordinates, intensity, return and flag
//              bits, classification, scan angle rank, user data, source ID)
//   GPSTIME11  the GPS time (8 bytes)
//   RGB12      red, green, blue (6 bytes)
//   BYTE       the extra bytes, one model per byte
//
// Layered items (version 3, formats 6 to 10): each attribute group of a
// chunk is its own arithmetic stream ("layer"); predictions are kept per
// scanner channel.
//   POINT14    the 30 core bytes, in 9 layers
//   RGB14      red, green, blue in one layer; RGBNIR14 adds a NIR layer
//   BYTE14     the extra bytes, one layer per byte
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/laszip/LazEntropy.h"

namespace Korveth::Nexmora::Laszip {

// Median of the last five values added (a cheap insertion scheme that keeps
// the five sorted, alternating between dropping the lowest and the highest).
class StreamingMedian5 {
 public:
  void reset() {
    for (int32_t& v : values_) v = 0;
    high_ = true;
  }
  void add(int32_t v);
  int32_t get() const { return values_[2]; }

 private:
  int32_t values_[5] = {0, 0, 0, 0, 0};
  bool high_ = true;
};

inline void StreamingMedian5::add(int32_t v) {
  int32_t* a = values_;
  if (high_) {
    if (v < a[2]) {
      a[4] = a[3];
      a[3] = a[2];
      if (v < a[0]) {
        a[2] = a[1];
        a[1] = a[0];
        a[0] = v;
      } else if (v < a[1]) {
        a[2] = a[1];
        a[1] = v;
      } else {
        a[2] = v;
      }
    } else {
      if (v < a[3]) {
        a[4] = a[3];
        a[3] = v;
      } else {
        a[4] = v;
      }
      high_ = false;
    }
  } else {
    if (a[2] < v) {
      a[0] = a[1];
      a[1] = a[2];
      if (a[4] < v) {
        a[2] = a[3];
        a[3] = a[4];
        a[4] = v;
      } else if (a[3] < v) {
        a[2] = a[3];
        a[3] = v;
      } else {
        a[2] = v;
      }
    } else {
      if (a[1] < v) {
        a[0] = a[1];
        a[1] = v;
      } else {
        a[0] = v;
      }
      high_ = true;
    }
  }
}

// Symbol models created on first use, for contexts that few files reach.
template <uint32_t N>
class LazyModels {
 public:
  explicit LazyModels(uint32_t symbols) : symbols_(symbols) {}
  SymbolModel& get(uint32_t index) {
    std::unique_ptr<SymbolModel>& m = models_[index];
    if (!m) m.reset(new SymbolModel(symbols_));
    return *m;
  }
  void reset() {
    for (auto& m : models_)
      if (m) m->reset();
  }

 private:
  std::unique_ptr<SymbolModel> models_[N];
  uint32_t symbols_;
};

// The GPS time coder shared by GPSTIME11 and the POINT14 time layer: up to
// four interleaved time sequences, each predicting the next time from a
// multiple of its last difference.
class GpsTimeDecoder {
 public:
  explicit GpsTimeDecoder(bool layered);
  void reset(uint64_t firstTimeBits);
  // Decodes the next time of the current sequence (point-wise: may decode
  // "unchanged").
  template <class Decoder>
  void decode(Decoder& dec);
  uint64_t timeBits() const { return lastTime_[last_]; }
  // The most bytes one decode can consume.
  static constexpr uint32_t kMaxBytes = 8 * kSymbolMaxBytes + kIntegerMaxBytes + 2 * 2;

 private:
  void countExtreme(int32_t diff);

  SymbolModel multi_;
  SymbolModel zeroDiff_;
  IntegerDecoder ic_;
  bool layered_;
  uint32_t last_ = 0, next_ = 0;
  uint64_t lastTime_[4] = {};
  int32_t lastDiff_[4] = {};
  int32_t multiExtreme_[4] = {};
};

// Models of one RGB triple (RGB12 and RGB14 code colour the same way).
struct RgbModels {
  RgbModels();
  void reset();
  SymbolModel byteUsed;
  SymbolModel diff[6];
  static constexpr uint32_t kMaxBytes = 7 * kSymbolMaxBytes;
};

class Point10Decoder {
 public:
  Point10Decoder();
  void init(const uint8_t* item);
  template <class Decoder>
  void decode(Decoder& dec, uint8_t* item);
  // Five symbols and five integers at the most.
  static constexpr uint32_t kMaxBytes = 5 * kSymbolMaxBytes + 5 * kIntegerMaxBytes;

 private:
  // The last record's fields, laid out as the record stores them.
  struct Fields {
    int32_t x, y, z;
    uint16_t intensity;
    uint8_t returnBits, classification, scanAngle, userData;
    uint16_t pointSource;
  };
  static_assert(sizeof(Fields) == 20, "Fields mirrors the 20 bytes of the record");

  Fields last_{};
  uint16_t lastIntensity_[16] = {};
  StreamingMedian5 lastXDiff_[16], lastYDiff_[16];
  int32_t lastHeight_[8] = {};

  SymbolModel changedValues_;
  IntegerDecoder icIntensity_;
  std::unique_ptr<SymbolModel> scanAngleModels_[2];
  IntegerDecoder icPointSource_;
  LazyModels<256> bitByteModels_, classificationModels_, userDataModels_;
  IntegerDecoder icDx_, icDy_, icZ_;
};

class GpsTime11Decoder {
 public:
  GpsTime11Decoder() : coder_(false) {}
  void init(const uint8_t* item);
  template <class Decoder>
  void decode(Decoder& dec, uint8_t* item);

 private:
  GpsTimeDecoder coder_;
};

class Rgb12Decoder {
 public:
  void init(const uint8_t* item);
  template <class Decoder>
  void decode(Decoder& dec, uint8_t* item);

 private:
  RgbModels models_;
  uint16_t last_[3] = {};
};

class ByteDecoder {
 public:
  explicit ByteDecoder(uint32_t count);
  void init(const uint8_t* item);
  template <class Decoder>
  void decode(Decoder& dec, uint8_t* item);

 private:
  std::vector<std::unique_ptr<SymbolModel>> models_;
  std::vector<uint8_t> last_;
};

// All point-wise items of a record, in one arithmetic stream: POINT10 at the
// start of the record, then optionally GPSTIME11, RGB12 and the extra bytes
// at the given offsets. Each point reserves the most bytes its items can
// consume and decodes them without further checks on the input.
class PointwiseDecoder {
 public:
  // Negative offsets: the item is absent.
  PointwiseDecoder(int32_t gpsOffset, int32_t rgbOffset, uint32_t bytesOffset, uint32_t extraBytes);
  ~PointwiseDecoder();
  PointwiseDecoder(const PointwiseDecoder&) = delete;
  PointwiseDecoder& operator=(const PointwiseDecoder&) = delete;

  // Starts a chunk from its first (raw) record; in holds the chunk's bytes
  // after it.
  void init(const uint8_t* record, ByteStream* in);
  // Decodes the next record. Where the chunk's bytes run out, the stream's
  // overrun flag is raised (and the record is garbage).
  void decode(uint8_t* record) { decode_(*this, record); }

 private:
  template <bool kGps, bool kRgb, bool kBytes>
  static void decodeWith(PointwiseDecoder& self, uint8_t* record);
  using DecodeFunction = void (*)(PointwiseDecoder&, uint8_t*);

  ArithmeticDecoder dec_;
  Point10Decoder point10_;
  std::unique_ptr<GpsTime11Decoder> gpsTime11_;
  std::unique_ptr<Rgb12Decoder> rgb12_;
  std::unique_ptr<ByteDecoder> bytes_;
  uint32_t gpsOffset_ = 0, rgbOffset_ = 0, bytesOffset_ = 0;
  uint32_t reserveBytes_ = 0;
  DecodeFunction decode_ = nullptr;
};

// One layer of a layered chunk: a decoder over its bytes. A layer of zero
// bytes means the attribute keeps its first value through the chunk.
//
// The chunk's buffer follows every layer with kPadding zero bytes, more than
// the start of a layer and any one point read from it, so the decoder reads
// without checks: a point that reads past the layer's end (damaged data)
// reads zeros, as a checked read would, and overrun() tells after the point.
struct Layer {
  static constexpr uint32_t kPadding = 64;
  // Starts the layer's decoder on its bytes (also a layer without bytes when
  // start is set: the decoder then reads the padding and overruns).
  void attach(const uint8_t* data, uint32_t bytes, bool start = false);
  bool overrun() const { return reinterpret_cast<uintptr_t>(dec.position()) > end; }
  // How many more points can be decoded before the layer could overrun (it
  // has not yet).
  uint64_t safePoints() const {
    return end == UINTPTR_MAX ? UINT64_MAX : (end - reinterpret_cast<uintptr_t>(dec.position())) / mostPerPoint;
  }
  bool present = false;
  LayerDecoder dec;
  uintptr_t end = UINTPTR_MAX;           // the address after the layer's bytes; a decoder never started never overruns
  uint32_t mostPerPoint = kPadding - 4;  // the most bytes a point reads from the layer
};

class Point14Decoder {
 public:
  static constexpr uint32_t kLayers = 9;
  Point14Decoder();
  ~Point14Decoder();
  // layerData[i] holds layerBytes[i] bytes of layer i (in the order
  // XY-and-returns, Z, classification, flags, intensity, scan angle, user
  // data, point source, GPS time), followed by Layer::kPadding zero bytes;
  // so do those of the other layered decoders.
  void init(const uint8_t* item, const uint8_t* const* layerData, const uint32_t* layerBytes);
  // Decodes the next point in two steps: everything but the coordinates
  // (answering the point's scanner channel, the context of the other items),
  // then the coordinates into item (the whole record of the core fields).
  // Callers decode the other items of the point in between: their layers
  // are independent of the coordinates', whose decoding is a long chain of
  // dependent steps, so the processor overlaps the two.
  uint32_t decodeAttributes();
  void decodeCoordinates(uint8_t* item);
  uint32_t context() const { return current_; }
  bool overrun() const;
  uint64_t safePoints() const;

 private:
  struct State;
  struct Context;
  void initContext(uint32_t channel, const State& from);

  Layer layers_[kLayers];
  std::unique_ptr<Context> contexts_[4];
  uint32_t current_ = 0;
  // What decodeAttributes leaves for decodeCoordinates.
  struct Pending {
    uint32_t n = 0, level = 0, slot = 0;
    bool gpsChange = false;
  } pending_;
};

// RGB14 (colour) and RGBNIR14 (colour and near infrared).
class Rgb14Decoder {
 public:
  explicit Rgb14Decoder(bool nir);
  ~Rgb14Decoder();
  uint32_t layerCount() const { return nir_ ? 2 : 1; }
  void init(const uint8_t* item, const uint8_t* const* layerData, const uint32_t* layerBytes, uint32_t context);
  void decode(uint8_t* item, uint32_t context);
  bool overrun() const;
  uint64_t safePoints() const;

 private:
  struct Context;
  void initContext(uint32_t channel, const uint16_t* from);

  bool nir_;
  Layer layers_[2];
  std::unique_ptr<Context> contexts_[4];
  uint32_t current_ = 0;
};

class Byte14Decoder {
 public:
  explicit Byte14Decoder(uint32_t count);
  ~Byte14Decoder();
  uint32_t layerCount() const { return count_; }
  void init(const uint8_t* item, const uint8_t* const* layerData, const uint32_t* layerBytes, uint32_t context);
  void decode(uint8_t* item, uint32_t context);
  bool overrun() const;
  uint64_t safePoints() const;

 private:
  struct Context;
  void initContext(uint32_t channel, const uint8_t* from);

  uint32_t count_;
  std::unique_ptr<Layer[]> layers_;
  std::unique_ptr<Context> contexts_[4];
  uint32_t current_ = 0;
};

}  // namespace Korveth::Nexmora::Laszip
