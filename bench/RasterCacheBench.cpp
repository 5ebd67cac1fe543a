// Writing and reading the raster cache of a 40-megapixel structured scan.
//
// Prints, for a synthetic scan of 4,000 x 10,000 pixels:
//  - tile compression alone with one TBB thread and with every core, the
//    speedup and the speedup per core;
//  - the whole write (colour JPEG, tiles, file) with every core, and the peak
//    resident memory of the process during the write relative to the bytes of
//    the planes and the colour image it writes;
//  - reading on one core: opening the file (header, records, colour image)
//    and walking every tile into points, in megapixels per second.
//
// Usage: RasterCacheBench [folder for the cache file] [repetitions] [typical|noisy] [keep]
// ("keep" leaves the cache file in the folder).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <tbb/global_control.h>
#include <tbb/info.h>

#include "platform/common/QvSphericalModel.h"
#include "platform/common/QvUtf8.h"
#include "structured/RasterFile.h"

using namespace Korveth::Nexmora::Data;
using Korveth::Nexmora::Foundation::QvAngle;
using Korveth::Nexmora::Foundation::QvSphericalModel;
using Korveth::Nexmora::Foundation::QV_SUCCESS;

namespace {

constexpr uint64_t kRows = 4000;
constexpr uint64_t kColumns = 10000;

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Resident-set figures of this process from /proc, in bytes.
uint64_t statusField(const char* name) {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == name) {
      uint64_t kb = 0;
      status >> kb;
      return kb * 1024;
    }
    status.ignore(1 << 20, '\n');
  }
  return 0;
}

// Resets the peak resident-set figure (VmHWM) to the current one.
bool resetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  return bool(clear.flush());
}

struct Scan {
  QvSphericalModel model;
  std::vector<uint32_t> ranges;
  std::vector<uint8_t> azimuth;
  std::vector<uint8_t> elevation;
  std::vector<uint16_t> intensity;
  std::vector<uint8_t> rgb;
  uint64_t bytes() const {
    return ranges.size() * 4 + azimuth.size() + elevation.size() + intensity.size() * 2 + rgb.size();
  }
};

// What the synthetic scan looks like. Both are a station inside a 12 x 9 x 4 m
// room with a window (no returns), with intensities and colours that follow the
// surfaces.
//  - typical: range noise of 0.5 mm, intensities of 12 significant bits with 1%
//    noise, azimuth offsets that grow along each vertical sweep (the head turns
//    while the mirror sweeps) and elevation offsets fixed per row (encoder
//    deviation), each with a jitter of one unit on one pixel in four;
//  - noisy: a worst case: range noise of 1.5 mm, intensities noisy in all 16
//    bits, and offsets random from pixel to pixel.
enum class Profile { Typical, Noisy };

Scan makeScan(Profile profile) {
  const bool noisy = profile == Profile::Noisy;
  Scan scan;
  const double azimuthStep = 2.0 * std::numbers::pi / double(kColumns);
  const double elevationStep = (std::numbers::pi * 0.8) / double(kRows);
  scan.model = QvSphericalModel(QvAngle::createFromRadians(azimuthStep), QvAngle::createFromRadians(elevationStep),
                                QvAngle::createFromRadians(std::numbers::pi),
                                QvAngle::createFromRadians(-std::numbers::pi),
                                QvAngle::createFromRadians(std::numbers::pi * 0.4),
                                QvAngle::createFromRadians(-std::numbers::pi * 0.4));
  const size_t n = size_t(kRows * kColumns);
  scan.ranges.resize(n);
  scan.azimuth.resize(n);
  scan.elevation.resize(n);
  scan.intensity.resize(n);
  scan.rgb.resize(3 * n);
  std::mt19937 rng(42);
  std::normal_distribution<double> rangeNoise(0.0, noisy ? 15.0 : 5.0);  // in 0.1 mm
  std::normal_distribution<double> unitNoise(0.0, 1.0);
  std::uniform_int_distribution<int> randomOffset(0, 7);
  std::uniform_int_distribution<int> quarter(0, 3);
  std::uniform_int_distribution<int> grain(-6, 6);
  const double hx = 6.0, hy = 4.5, up = 2.5, down = 1.5;
  for (uint64_t r = 0; r < kRows; ++r) {
    const double e = std::numbers::pi * 0.4 - (double(r) + 0.5) * elevationStep;
    const double ce = std::cos(e), se = std::sin(e);
    for (uint64_t c = 0; c < kColumns; ++c) {
      const double a = std::numbers::pi - (double(c) + 0.5) * azimuthStep;
      const double dx = ce * std::cos(a), dy = ce * std::sin(a), dz = se;
      double t = 1e9;
      if (dx != 0) t = std::min(t, hx / std::fabs(dx));
      if (dy != 0) t = std::min(t, hy / std::fabs(dy));
      if (dz != 0) t = std::min(t, (dz > 0 ? up : down) / std::fabs(dz));
      const bool window = dx > 0 && std::fabs(dy * t) < 1.5 && dz * t > -0.5 && dz * t < 1.2;
      const size_t i = size_t(r * kColumns + c);
      scan.ranges[i] = window ? 0 : uint32_t(std::max(1.0, t / 0.0001 + rangeNoise(rng)));
      const double reflect = 0.5 + 0.4 * std::sin(a * 7.0) * std::cos(e * 5.0);
      if (noisy) {
        scan.azimuth[i] = uint8_t(randomOffset(rng));
        scan.elevation[i] = uint8_t(randomOffset(rng) / 2);
        scan.intensity[i] =
            window ? 0 : uint16_t(std::clamp(reflect * 52000.0 + unitNoise(rng) * 600.0, 0.0, 65535.0));
      } else {
        scan.azimuth[i] = uint8_t(std::min<uint64_t>(255, r * 255 / kRows + (quarter(rng) == 0)));
        scan.elevation[i] = uint8_t((r * 37) % 11 + (quarter(rng) == 0));
        const double level = std::clamp(reflect * 3300.0 + unitNoise(rng) * 33.0, 0.0, 4095.0);
        scan.intensity[i] = window ? 0 : uint16_t(uint16_t(level) << 4);
      }
      const int shade = int(reflect * 200.0) + grain(rng);
      scan.rgb[3 * i] = uint8_t(std::clamp(shade + 30, 0, 255));
      scan.rgb[3 * i + 1] = uint8_t(std::clamp(shade, 0, 255));
      scan.rgb[3 * i + 2] = uint8_t(std::clamp(shade - 20 + int(r % 64), 0, 255));
    }
  }
  return scan;
}

double compressOnce(const RasterFile& file, const Scan& scan, uint64_t& compressedBytes) {
  compressedBytes = 0;
  const auto start = Clock::now();
  auto code = file.compressRasterTiles(scan.ranges.data(), scan.azimuth.data(), scan.elevation.data(),
                                       scan.intensity.data(), [&](uint64_t, std::vector<RasterTileRecord>& records) {
                                         for (const auto& record : records) compressedBytes += record.bytes.size();
                                         return true;
                                       });
  const double time = seconds(start);
  if (code != QV_SUCCESS) {
    std::fprintf(stderr, "tile compression failed\n");
    std::exit(1);
  }
  return time;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path folder = argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path();
  const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const Profile profile = argc > 3 && std::string(argv[3]) == "noisy" ? Profile::Noisy : Profile::Typical;
  const std::filesystem::path path = folder / "raster-cache-bench.qvc";
  const int cores = tbb::info::default_concurrency();

  std::printf("scan: %llu x %llu = %.1f megapixels, %s data\n", (unsigned long long)kRows,
              (unsigned long long)kColumns, double(kRows * kColumns) / 1e6,
              profile == Profile::Noisy ? "noisy" : "typical");
  const Scan scan = makeScan(profile);
  const double planeBytes = double(scan.bytes());
  std::printf("planes and colour image: %.1f MB\n", planeBytes / 1e6);
  RasterFile writer(scan.model, 50, 0.0001);

  // Tile compression: best of the repetitions, one thread against every core.
  uint64_t compressed = 0;
  double one = 1e30, all = 1e30;
  {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
    for (int k = 0; k < repetitions; ++k) one = std::min(one, compressOnce(writer, scan, compressed));
  }
  {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, size_t(cores));
    for (int k = 0; k < repetitions; ++k) all = std::min(all, compressOnce(writer, scan, compressed));
  }
  const double speedup = one / all;
  std::printf("tile compression, 1 thread:   %.3f s (%.1f MB/s of pixels)\n", one, 8.0 * kRows * kColumns / one / 1e6);
  std::printf("tile compression, %d threads: %.3f s, speedup %.2f = %.2f x the core count\n", cores, all, speedup,
              speedup / cores);
  std::printf("compressed tiles: %.1f MB (%.1f%% of 8 bytes per pixel)\n", double(compressed) / 1e6,
              100.0 * double(compressed) / (8.0 * kRows * kColumns));

  // The whole write, with the peak resident memory of the process.
  const bool peakKnown = resetPeak();
  const uint64_t before = statusField("VmRSS:");
  double writeTime = 1e30;
  for (int k = 0; k < repetitions; ++k) {
    const auto start = Clock::now();
    if (writer.writeRasterFile(Korveth::Nexmora::Foundation::fromUtf8(path.string()), scan.rgb.data(),
                               scan.ranges.data(), scan.azimuth.data(), scan.elevation.data(),
                               scan.intensity.data()) != QV_SUCCESS) {
      std::fprintf(stderr, "writing %s failed\n", path.string().c_str());
      return 1;
    }
    writeTime = std::min(writeTime, seconds(start));
  }
  const uint64_t peak = statusField("VmHWM:");
  std::printf("write, %d threads: %.3f s, file %.1f MB\n", cores, writeTime,
              double(std::filesystem::file_size(path)) / 1e6);
  if (peakKnown) {
    std::printf("peak resident memory during the write: %.1f MB = %.3f x the planes and colour image "
                "(%.1f MB resident before, the write added %.1f MB)\n",
                double(peak) / 1e6, double(peak) / planeBytes, double(before) / 1e6,
                double(peak > before ? peak - before : 0) / 1e6);
  }

  // Reading on one core: open, then walk every tile into points.
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
  double openTime = 1e30, walkTime = 1e30, readTime = 1e30;
  double checksum = 0;
  for (int k = 0; k < repetitions; ++k) {
    const auto start = Clock::now();
    RasterFile file(Korveth::Nexmora::Foundation::fromUtf8(path.string()), 250);
    const double opened = seconds(start);
    if (!file.isUsable()) {
      std::fprintf(stderr, "the written cache does not read back\n");
      return 1;
    }
    SphericalScanReader reader = SphericalScanReader::wholeFile(file);
    double sum = 0;
    uint64_t visited = 0;
    const auto walkStart = Clock::now();
    while (visitNextRasterTile(reader, [&](const SphericalScanReader::RawPixel& pixel, uint64_t column, uint64_t row) {
      if (column < kColumns && row < kRows) {
        sum += pixel.x + pixel.y + pixel.z + pixel.colour[0];
        ++visited;
      }
    })) {
    }
    const double walked = seconds(walkStart);
    if (reader.failed || visited != kRows * kColumns) {
      std::fprintf(stderr, "the walk failed\n");
      return 1;
    }
    checksum = sum;
    openTime = std::min(openTime, opened);
    walkTime = std::min(walkTime, walked);
    readTime = std::min(readTime, opened + walked);
  }
  // Tile decoding alone: every tile inflated into pixel records, no points.
  double decodeTime = 1e30;
  for (int k = 0; k < repetitions; ++k) {
    RasterFile file(Korveth::Nexmora::Foundation::fromUtf8(path.string()), 250);
    const auto start = Clock::now();
    for (uint64_t tile = 0; tile < file.tileCount(); ++tile) {
      if (!file.loadRasterTile(tile)) {
        std::fprintf(stderr, "tile %llu does not decode\n", (unsigned long long)tile);
        return 1;
      }
    }
    decodeTime = std::min(decodeTime, seconds(start));
  }
  const double megapixels = double(kRows * kColumns) / 1e6;
  std::printf("read, 1 thread: open (header, records, colour JPEG) %.3f s, walk of every tile into points %.3f s "
              "(%.1f megapixels per second), total %.3f s = %.1f megapixels per second (checksum %.6g)\n",
              openTime, walkTime, megapixels / walkTime, readTime, megapixels / readTime, checksum);
  std::printf("tile decoding alone, 1 thread: %.3f s = %.1f megapixels per second\n", decodeTime,
              megapixels / decodeTime);
  if (argc > 4 && std::string(argv[4]) == "keep") return 0;
  std::filesystem::remove(path);
  std::filesystem::remove(std::filesystem::path(path).replace_extension(".diff"));
  return 0;
}
