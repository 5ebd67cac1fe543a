#pragma once
// A small writer of uncompressed LAS files for tests: LAS 1.2 for point
// formats 0 to 3, LAS 1.4 for formats 6 and 7, with any variable-length
// records (GeoKey directories built by geoKeyDirectory), and header point
// counts that may disagree with the points written.
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace qvtest {

struct SmallLasPoint {
  int32_t x = 0, y = 0, z = 0;
  uint16_t intensity = 0;
  // Formats 0 to 3: the whole classification byte (class in the low 5 bits,
  // flags above); formats 6 and 7: the class.
  uint8_t classification = 0;
  double gpsTime = 0.0;
  std::array<uint16_t, 3> rgb{0, 0, 0};

  SmallLasPoint& at(int32_t px, int32_t py, int32_t pz) {
    x = px, y = py, z = pz;
    return *this;
  }
  SmallLasPoint& withIntensity(uint16_t v) {
    intensity = v;
    return *this;
  }
  SmallLasPoint& withClass(uint8_t v) {
    classification = v;
    return *this;
  }
  SmallLasPoint& withRgb(uint16_t r, uint16_t g, uint16_t b) {
    rgb = {r, g, b};
    return *this;
  }
};

struct SmallLasVlr {
  std::string userId;
  uint16_t recordId = 0;
  std::vector<uint8_t> data;
};

struct SmallLasFile {
  SmallLasFile(uint8_t f, std::vector<SmallLasPoint> p, std::vector<SmallLasVlr> v = {})
      : format(f), points(std::move(p)), vlrs(std::move(v)) {}

  uint8_t format = 0;  // 0, 1, 2, 3, 6 or 7
  std::vector<SmallLasPoint> points;
  std::vector<SmallLasVlr> vlrs;
  std::array<double, 3> scale{0.01, 0.01, 0.01};
  std::array<double, 3> offset{0.0, 0.0, 0.0};
  // Counts written into the header instead of the number of points (LAS
  // 1.4: the legacy and the extended one).
  std::optional<uint32_t> legacyCount;
  std::optional<uint64_t> extendedCount;
  // The header's global encoding (bit 4: the coordinate system is WKT).
  uint16_t globalEncoding = 0;
};

namespace small_las_detail {
template <class T>
void put(std::vector<uint8_t>& out, size_t at, T value) {
  std::memcpy(out.data() + at, &value, sizeof value);
}
template <class T>
void append(std::vector<uint8_t>& out, T value) {
  out.resize(out.size() + sizeof value);
  put(out, out.size() - sizeof value, value);
}
inline uint16_t recordLength(uint8_t format) {
  switch (format) {
    case 0: return 20;
    case 1: return 28;
    case 2: return 26;
    case 3: return 34;
    case 6: return 30;
    default: return 36;  // 7
  }
}
}  // namespace small_las_detail

inline std::vector<uint8_t> writeSmallLas(const SmallLasFile& f) {
  using namespace small_las_detail;
  const bool las14 = f.format >= 6;
  const uint16_t headerSize = las14 ? 375 : 227;
  std::vector<uint8_t> out(headerSize, 0);
  std::memcpy(out.data(), "LASF", 4);
  put<uint16_t>(out, 6, f.globalEncoding);
  out[24] = 1;
  out[25] = las14 ? 4 : 2;
  std::memcpy(out.data() + 26, "qvtest", 6);
  std::memcpy(out.data() + 58, "SmallLasWriter", 14);
  put<uint16_t>(out, 94, headerSize);
  put<uint32_t>(out, 100, uint32_t(f.vlrs.size()));
  out[104] = f.format;
  const uint16_t length = recordLength(f.format);
  put<uint16_t>(out, 105, length);
  const uint64_t count = f.points.size();
  put<uint32_t>(out, 107, f.legacyCount ? *f.legacyCount : las14 ? 0u : uint32_t(count));
  for (int i = 0; i < 3; ++i) {
    put<double>(out, 131 + 8 * i, f.scale[i]);
    put<double>(out, 155 + 8 * i, f.offset[i]);
  }
  if (las14) put<uint64_t>(out, 247, f.extendedCount ? *f.extendedCount : count);
  for (const SmallLasVlr& v : f.vlrs) {
    const size_t at = out.size();
    out.resize(at + 54, 0);
    std::memcpy(out.data() + at + 2, v.userId.data(), std::min<size_t>(16, v.userId.size()));
    put<uint16_t>(out, at + 18, v.recordId);
    put<uint16_t>(out, at + 20, uint16_t(v.data.size()));
    out.insert(out.end(), v.data.begin(), v.data.end());
  }
  put<uint32_t>(out, 96, uint32_t(out.size()));
  for (const SmallLasPoint& p : f.points) {
    const size_t at = out.size();
    out.resize(at + length, 0);
    put<int32_t>(out, at, p.x);
    put<int32_t>(out, at + 4, p.y);
    put<int32_t>(out, at + 8, p.z);
    put<uint16_t>(out, at + 12, p.intensity);
    if (las14) {
      out[at + 14] = 0x11;  // return 1 of 1
      out[at + 16] = p.classification;
      put<double>(out, at + 22, p.gpsTime);
      if (f.format == 7)
        for (int c = 0; c < 3; ++c) put<uint16_t>(out, at + 30 + 2 * c, p.rgb[c]);
    } else {
      out[at + 14] = 0x09;  // return 1 of 1
      out[at + 15] = p.classification;
      const bool time = f.format == 1 || f.format == 3;
      if (time) put<double>(out, at + 20, p.gpsTime);
      if (f.format == 2 || f.format == 3)
        for (int c = 0; c < 3; ++c) put<uint16_t>(out, at + (time ? 28 : 20) + 2 * c, p.rgb[c]);
    }
  }
  return out;
}

// A GeoKey directory record ("LASF_Projection", 34735): version 1.1.0, the
// keys {id, tag location, count, value}, and a key count that is the number
// of keys unless `declaredCount` says otherwise.
inline SmallLasVlr geoKeyDirectory(const std::vector<std::array<uint16_t, 4>>& keys,
                                   std::optional<uint16_t> declaredCount = std::nullopt) {
  using namespace small_las_detail;
  SmallLasVlr v{"LASF_Projection", 34735, {}};
  for (uint16_t w : {uint16_t(1), uint16_t(1), uint16_t(0), declaredCount ? *declaredCount : uint16_t(keys.size())})
    append<uint16_t>(v.data, w);
  for (const auto& key : keys)
    for (uint16_t w : key) append<uint16_t>(v.data, w);
  return v;
}

}  // namespace qvtest
