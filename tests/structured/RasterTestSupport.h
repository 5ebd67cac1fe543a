#pragma once
// Fixtures of the raster cache tests: models of a given size, deterministic
// whole-image planes, and writing them as a cache.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/common/QvSphericalModel.h"
#include "platform/common/QvUtf8.h"
#include "structured/RasterFile.h"
#include "support/Files.h"

namespace rastertest {

using Korveth::Nexmora::Foundation::QvAngle;
using Korveth::Nexmora::Foundation::QvSphericalModel;

inline std::wstring w(const std::filesystem::path& p) { return Korveth::Nexmora::Foundation::fromUtf8(p.string()); }

// A model of exactly rows x columns pixels: azimuth from 1 to -1 radian,
// elevation from 0.6 to -0.6 radian.
inline QvSphericalModel modelOf(uint64_t rows, uint64_t columns) {
  return QvSphericalModel(QvAngle::createFromRadians(2.0 / double(columns)),
                          QvAngle::createFromRadians(1.2 / double(rows)), QvAngle::createFromRadians(1.0),
                          QvAngle::createFromRadians(-1.0), QvAngle::createFromRadians(0.6),
                          QvAngle::createFromRadians(-0.6));
}

// Whole-image planes, row-major.
struct Planes {
  uint64_t rows = 0;
  uint64_t columns = 0;
  std::vector<uint32_t> ranges;
  std::vector<uint8_t> azimuth;
  std::vector<uint8_t> elevation;
  std::vector<uint16_t> intensity;
  std::vector<uint8_t> rgb;

  size_t at(uint64_t row, uint64_t column) const { return size_t(row * columns + column); }
};

// Every value depends on its position, so that a pixel out of place shows; every
// 17th pixel has no return. The colours are smooth, so the JPEG stays close.
inline Planes makePlanes(uint64_t rows, uint64_t columns) {
  Planes p;
  p.rows = rows;
  p.columns = columns;
  const size_t n = size_t(rows * columns);
  p.ranges.resize(n);
  p.azimuth.resize(n);
  p.elevation.resize(n);
  p.intensity.resize(n);
  p.rgb.resize(3 * n);
  for (uint64_t r = 0; r < rows; ++r) {
    for (uint64_t c = 0; c < columns; ++c) {
      const size_t i = p.at(r, c);
      p.ranges[i] = (i % 17 == 5) ? 0 : uint32_t(10000 + (r * 131 + c * 71) % 50000);
      p.azimuth[i] = uint8_t((r * 7 + c) % 256);
      p.elevation[i] = uint8_t((r + c * 3) % 256);
      p.intensity[i] = uint16_t((r * 977 + c * 13) % 65536);
      p.rgb[3 * i] = uint8_t((r * 255) / (rows > 1 ? rows - 1 : 1));
      p.rgb[3 * i + 1] = uint8_t((c * 255) / (columns > 1 ? columns - 1 : 1));
      p.rgb[3 * i + 2] = uint8_t(128);
    }
  }
  return p;
}

inline Korveth::Nexmora::Foundation::QvCode writeCache(const std::filesystem::path& path, const Planes& p,
                                                       uint32_t side = 50) {
  Korveth::Nexmora::Data::RasterFile file(modelOf(p.rows, p.columns), side, 0.0001);
  return file.writeRasterFile(w(path), p.rgb.data(), p.ranges.data(), p.azimuth.data(), p.elevation.data(),
                              p.intensity.data());
}

using qvtest::readFile;
using qvtest::writeFile;

template <class T>
void writePlane(const std::filesystem::path& p, const std::vector<T>& values) {
  std::ofstream(p, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * sizeof(T)));
}

// The planes as files for check_raster_cache.py.
inline void dumpPlanes(const std::filesystem::path& dir, const Planes& p) {
  std::filesystem::create_directories(dir);
  writePlane(dir / "ranges.u32", p.ranges);
  writePlane(dir / "azimuth.u8", p.azimuth);
  writePlane(dir / "elevation.u8", p.elevation);
  writePlane(dir / "intensity.u16", p.intensity);
  writePlane(dir / "rgb.u8", p.rgb);
}

}  // namespace rastertest
