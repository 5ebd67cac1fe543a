#pragma once
// Scan files made from a fixed function, for the benchmarks and the sample
// an import is shown on: point i of a gently waving terrain on a 5 cm grid
// in UTM-like coordinates, with colour, intensity and time, written as a LAS
// 1.2 file of point format 3 or as a .pts text file ("x y z intensity r g b"
// after a count line, positions relative to the LAS offset).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qvtools {

namespace fs = std::filesystem;

// Point i of the generated scans: a gently waving terrain on a 5 cm grid
// in UTM-like coordinates, with colour, intensity and time.
struct Synthetic {
  static constexpr double kScale = 0.001;
  static constexpr double kOffset[3] = {500000.0, 4000000.0, 0.0};
  static void point(uint64_t i, double& x, double& y, double& z) {
    const uint64_t row = i / 4000, col = i % 4000;
    x = kOffset[0] + double(col) * 0.05 + double((i * 2654435761u) % 17) * 0.001;
    y = kOffset[1] + double(row) * 0.05;
    z = 100.0 + 3.0 * std::sin(double(col) * 0.01) + 2.0 * std::cos(double(row) * 0.013);
  }
  static uint16_t intensity(uint64_t i) { return uint16_t((i * 40503u) & 0xFFFF); }
  static uint8_t colour(uint64_t i, int c) { return uint8_t((i >> (c * 3)) * (37 + c * 11)); }
};

template <class T>
inline void put(std::vector<char>& b, size_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof v);
}

// A LAS 1.2 file of point format 3 with `count` points.
inline bool writeLas(const fs::path& path, uint64_t count) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> h(227, 0);
  std::memcpy(h.data(), "LASF", 4);
  h[24] = 1;
  h[25] = 2;
  std::memcpy(h.data() + 26, "qv-bench", 8);
  put<uint16_t>(h, 94, 227);
  put<uint32_t>(h, 96, 227);
  put<uint32_t>(h, 100, 0);
  h[104] = 3;
  put<uint16_t>(h, 105, 34);
  put<uint32_t>(h, 107, uint32_t(count));
  for (int k = 0; k < 3; ++k) put<double>(h, 131 + 8 * k, Synthetic::kScale);
  for (int k = 0; k < 3; ++k) put<double>(h, 155 + 8 * k, Synthetic::kOffset[k]);
  double lo[3], hi[3];
  Synthetic::point(0, lo[0], lo[1], lo[2]);
  std::copy(lo, lo + 3, hi);
  std::vector<char> buffer;
  buffer.reserve(34 << 16);
  out.write(h.data(), std::streamsize(h.size()));
  for (uint64_t i = 0; i < count; ++i) {
    double p[3];
    Synthetic::point(i, p[0], p[1], p[2]);
    char rec[34] = {};
    for (int k = 0; k < 3; ++k) {
      const auto v = int32_t(std::llround((p[k] - Synthetic::kOffset[k]) / Synthetic::kScale));
      std::memcpy(rec + 4 * k, &v, 4);
      lo[k] = std::min(lo[k], p[k]);
      hi[k] = std::max(hi[k], p[k]);
    }
    const uint16_t in = Synthetic::intensity(i);
    std::memcpy(rec + 12, &in, 2);
    rec[14] = 0x11;
    rec[15] = char(2 + (i % 3));
    const double t = double(i) * 1e-5;
    std::memcpy(rec + 20, &t, 8);
    for (int c = 0; c < 3; ++c) {
      const uint16_t v = uint16_t(Synthetic::colour(i, c)) * 257;
      std::memcpy(rec + 28 + 2 * c, &v, 2);
    }
    buffer.insert(buffer.end(), rec, rec + 34);
    if (buffer.size() >= (34u << 16)) {
      out.write(buffer.data(), std::streamsize(buffer.size()));
      buffer.clear();
    }
  }
  out.write(buffer.data(), std::streamsize(buffer.size()));
  out.seekp(179);
  const double bounds[6] = {hi[0], lo[0], hi[1], lo[1], hi[2], lo[2]};
  out.write(reinterpret_cast<const char*>(bounds), sizeof bounds);
  return bool(out);
}

// A .pts file: a count line, then "x y z intensity r g b" per point.
inline bool writePts(const fs::path& path, uint64_t count) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string buffer = std::to_string(count) + "\n";
  char line[160];
  for (uint64_t i = 0; i < count; ++i) {
    double p[3];
    Synthetic::point(i, p[0], p[1], p[2]);
    char* at = line;
    char* end = line + sizeof line;
    for (int k = 0; k < 3; ++k) {
      at = std::to_chars(at, end, p[k] - Synthetic::kOffset[k], std::chars_format::fixed, 3).ptr;
      *at++ = ' ';
    }
    at = std::to_chars(at, end, int(Synthetic::intensity(i) >> 4) - 2048).ptr;
    for (int c = 0; c < 3; ++c) {
      *at++ = ' ';
      at = std::to_chars(at, end, int(Synthetic::colour(i, c))).ptr;
    }
    *at++ = '\n';
    buffer.append(line, at);
    if (buffer.size() > (1u << 22)) {
      out.write(buffer.data(), std::streamsize(buffer.size()));
      buffer.clear();
    }
  }
  out.write(buffer.data(), std::streamsize(buffer.size()));
  return bool(out);
}

}  // namespace qvtools
