// Writing and reading the raster cache of a 40-megapixel structured scan.
//
// Prints, for a synthetic scan of 4,000 x 10,000 pixels:
//  - tile compression alone with one TBB thread and with every core, the
//    speedup and the speedup per core;
//  - the whole write (colour JPEG, tiles, file) with every core, and the peak
//    resident memory of the process during the write relative to the bytes of
//    the planes and the colour image it writes;
//  - reading on one core: opening the file (header, records, colour image)
//    and walking every tile into points, in megapixels per second; then tile
//    decoding alone, and beside it zlib inflating the same planes from memory
//    with nothing else, the bound of any reader built on zlib.
// Every timing is given as the best and the median of the repetitions; the
// measurements compared (one thread against every core, tile decoding
// against zlib alone) run in turn within each repetition, so that both see
// the same machine state. Target: tile decoding at least half as fast as zlib
// inflating the same planes with nothing else.
//
// Usage: RasterCacheBench [folder for the cache file] [repetitions] [typical|noisy] [keep|reuse]
// ("keep" leaves the cache file in the folder; "reuse" skips the scan and the
// write figures and only reads a cache that an earlier "keep" run left there).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <tbb/global_control.h>
#include <tbb/info.h>

#include "BenchVerdict.h"
#include "platform/common/QvSphericalModel.h"
#include "platform/common/QvUtf8.h"
#include "platform/io/ZlibBuffers.h"
#include "RasterBenchSupport.h"
#include "structured/RasterFile.h"

using namespace Korveth::Nexmora::Data;
using Korveth::Nexmora::Foundation::QvAngle;
using Korveth::Nexmora::Foundation::QvSphericalModel;
using Korveth::Nexmora::Foundation::QV_SUCCESS;

namespace {

constexpr uint64_t kRows = 4000;
constexpr uint64_t kColumns = 10000;

using namespace rasterbench;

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
  scan.model = QvSphericalModel(
      QvAngle::createFromRadians(azimuthStep), QvAngle::createFromRadians(elevationStep),
      QvAngle::createFromRadians(std::numbers::pi), QvAngle::createFromRadians(-std::numbers::pi),
      QvAngle::createFromRadians(std::numbers::pi * 0.4), QvAngle::createFromRadians(-std::numbers::pi * 0.4));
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
        scan.intensity[i] = window ? 0 : uint16_t(std::clamp(reflect * 52000.0 + unitNoise(rng) * 600.0, 0.0, 65535.0));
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

// Tile compression on one thread and on every core, then the whole write with
// its peak memory. Leaves the cache at `path`.
bool benchmarkWrite(const std::filesystem::path& path, Profile profile, int repetitions, int cores) {
  std::printf("scan: %llu x %llu = %.1f megapixels, %s data\n", (unsigned long long)kRows, (unsigned long long)kColumns,
              double(kRows * kColumns) / 1e6, profile == Profile::Noisy ? "noisy" : "typical");
  const Scan scan = makeScan(profile);
  const double planeBytes = double(scan.bytes());
  std::printf("planes and colour image: %.1f MB\n", planeBytes / 1e6);
  RasterFile writer(scan.model, 50, 0.0001);

  uint64_t compressed = 0;
  Timings one, all;
  // One thread (the anchor) and every core in turn, round by round.
  for (int k = 0; k < repetitions; ++k) {
    {
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
      one.add(compressOnce(writer, scan, compressed));
    }
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, size_t(cores));
    all.add(compressOnce(writer, scan, compressed));
  }
  const double pixelBytes = 8.0 * double(kRows * kColumns);
  std::printf("tile compression, 1 thread:   best %.3f s (%.1f MB/s of pixels), median %.3f s\n", one.best(),
              pixelBytes / one.best() / 1e6, one.median());
  std::printf("tile compression, %d threads: best %.3f s, median %.3f s\n", cores, all.best(), all.median());
  std::printf("  speedup (best against best) %.2f = %.2f x the core count; (median against median) %.2f = %.2f x\n",
              one.best() / all.best(), one.best() / all.best() / cores, one.median() / all.median(),
              one.median() / all.median() / cores);
  std::printf("compressed tiles: %.1f MB (%.1f%% of 8 bytes per pixel)\n", double(compressed) / 1e6,
              100.0 * double(compressed) / pixelBytes);

  // The whole write, with the peak resident memory of the process.
  const bool peakKnown = resetPeak();
  const uint64_t before = statusField("VmRSS:");
  Timings write;
  for (int k = 0; k < repetitions; ++k) {
    const auto start = Clock::now();
    if (writer.writeRasterFile(Korveth::Nexmora::Foundation::fromUtf8(path.string()), scan.rgb.data(),
                               scan.ranges.data(), scan.azimuth.data(), scan.elevation.data(),
                               scan.intensity.data()) != QV_SUCCESS) {
      std::fprintf(stderr, "writing %s failed\n", path.string().c_str());
      return false;
    }
    write.add(seconds(start));
  }
  const uint64_t peak = statusField("VmHWM:");
  std::printf("write, %d threads: best %.3f s, median %.3f s, file %.1f MB\n", cores, write.best(), write.median(),
              double(std::filesystem::file_size(path)) / 1e6);
  if (peakKnown) {
    std::printf("peak resident memory during the write: %.1f MB = %.3f x the planes and colour image "
                "(%.1f MB resident before, the write added %.1f MB)\n",
                double(peak) / 1e6, double(peak) / planeBytes, double(before) / 1e6,
                double(peak > before ? peak - before : 0) / 1e6);
  }
  return true;
}

// Reading on one core: open, then walk every tile into points; tile decoding
// alone; and the anchor, zlib inflating every plane from memory.
bool benchmarkRead(const std::filesystem::path& path, int repetitions) {
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
  const std::wstring name = Korveth::Nexmora::Foundation::fromUtf8(path.string());
  Timings open, walk, read, decode, inflateOnly;
  double checksum = 0;
  // The anchor: every plane of the file inflated from memory with one reused
  // zlib stream and nothing else, the bound of any reader built on zlib.
  std::vector<char> bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  RasterFile layout(name, 250);
  Inflater inflater;
  const uint64_t n = uint64_t(layout.tileSide()) * layout.tileSide();
  std::vector<uint8_t> planes(8 * n + 258);
  // Each round: open and walk, tile decoding alone, then the anchor.
  for (int k = 0; k < repetitions; ++k) {
    {
      const auto start = Clock::now();
      RasterFile file(name, 250);
      const double opened = seconds(start);
      if (!file.isUsable() || file.rows() != kRows || file.columns() != kColumns) {
        std::fprintf(stderr, "%s is not a usable cache of the benchmark's scan\n", path.string().c_str());
        return false;
      }
      SphericalScanReader reader = SphericalScanReader::wholeFile(file);
      double sum = 0;
      uint64_t visited = 0;
      const auto walkStart = Clock::now();
      while (
          visitNextRasterTile(reader, [&](const SphericalScanReader::RawPixel& pixel, uint64_t column, uint64_t row) {
            if (column < kColumns && row < kRows) {
              sum += pixel.x + pixel.y + pixel.z + pixel.colour[0];
              ++visited;
            }
          })) {
      }
      const double walked = seconds(walkStart);
      if (reader.failed || visited != kRows * kColumns) {
        std::fprintf(stderr, "the walk failed\n");
        return false;
      }
      checksum = sum;
      open.add(opened);
      walk.add(walked);
      read.add(opened + walked);
    }
    // Tile decoding alone (every tile inflated into pixel records, no
    // points), then the anchor.
    double decoded = 0, inflated = 0;
    if (!timeTileDecoding(name, 250, decoded) || !timeEveryPlaneInflated(layout, bytes, inflater, planes, inflated)) {
      return false;
    }
    decode.add(decoded);
    inflateOnly.add(inflated);
  }
  const double megapixels = double(kRows * kColumns) / 1e6;
  auto line = [&](const char* what, const Timings& t) {
    std::printf("  %-58s best %.3f s = %5.1f MP/s, median %.3f s = %5.1f MP/s\n", what, t.best(), megapixels / t.best(),
                t.median(), megapixels / t.median());
  };
  std::printf("read, 1 thread, %d repetitions (checksum %.6g):\n", repetitions, checksum);
  std::printf("  %-58s best %.3f s, median %.3f s\n", "open (header, records, colour JPEG)", open.best(),
              open.median());
  line("walk of every tile into points", walk);
  line("open and walk", read);
  line("tile decoding alone (every tile inflated into pixels)", decode);
  line("zlib inflate alone of every plane, from memory", inflateOnly);
  const double ratio = inflateOnly.best() / decode.best();
  std::printf("  tile decoding runs at %.0f%% (best) and %.0f%% (median) of zlib's own speed on these planes\n",
              100.0 * ratio, 100.0 * inflateOnly.median() / decode.median());
  std::printf("target: tile decoding at least 50%% of zlib inflate alone (best of %d): %.2f %s\n", repetitions, ratio,
              ratio >= 0.5 ? "met" : "MISSED");
  qvbench::printLoadAverage();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path folder =
      argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path();
  const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const Profile profile = argc > 3 && std::string(argv[3]) == "noisy" ? Profile::Noisy : Profile::Typical;
  const std::string mode = argc > 4 ? std::string(argv[4]) : std::string();
  const std::filesystem::path path = folder / "raster-cache-bench.qvc";
  const int cores = tbb::info::default_concurrency();
  if (mode != "reuse" && !benchmarkWrite(path, profile, repetitions, cores)) return 1;
  if (!benchmarkRead(path, repetitions)) return 1;
  if (mode == "keep" || mode == "reuse") return 0;
  std::filesystem::remove(path);
  std::filesystem::remove(std::filesystem::path(path).replace_extension(".diff"));
  return 0;
}
