// Structured scans at full size: one synthetic 40-megapixel scan (4,000 x
// 10,000 pixels, a station inside a 12 x 9 x 4 m room with a window).
//
// Each benchmark is one section below, with its own function and its own
// line in main:
//  - cache build: writeStructuredScanCache against the raster file's own
//    writeRasterFile on the same planes, in the same run (target: at most
//    1.5 x the anchor), each stage's share, and the peak resident memory;
//  - tile compression: the writer's compressor (libdeflate, level 6) against
//    zlib at level 6 on the same tile planes, one thread, time and size;
//  - tile decoding: every tile of the scan's cache decoded on one core, in
//    megapixels per second, against zlib alone inflating the same planes from
//    memory (target: at least 30 MP/s).
// Timings are the best and the median of the repetitions; the measurements
// compared run in turn within each repetition.
//
// Usage: StructuredScanBench [folder for the files] [repetitions]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <tbb/global_control.h>
#include <tbb/info.h>

#include "BenchVerdict.h"
#include "platform/common/QvSphericalModel.h"
#include "platform/common/QvUtf8.h"
#include "platform/io/WholeBufferDeflater.h"
#include "platform/io/ZlibBuffers.h"
#include "RasterBenchSupport.h"
#include "structured/RasterFile.h"
#include "structured/StructuredScanCache.h"
#include "structured/StructuredScanRaster.h"

using namespace Korveth::Nexmora::Data;
using Korveth::Nexmora::Foundation::QV_SUCCESS;
using Korveth::Nexmora::Foundation::QvAngle;
using Korveth::Nexmora::Foundation::QvSphericalModel;

namespace {

// One synthetic scan is built in memory at this fixed grid size and handed to three timed sections
// in turn. The sections share files as well as the scan: decoding opens room.qvc, which it expects
// the cache build to have left in the working folder, so the build has to succeed first.
// Compression works purely from memory. The size is assumed in loop bounds, plane lengths and the
// megapixel rates, so the scan and the opened cache are both checked against it.
constexpr uint64_t kRows = 4000;
constexpr uint64_t kColumns = 10000;
constexpr double kMegapixels = double(kRows * kColumns) / 1e6;

using namespace rasterbench;

// The room scan as cells: ranges to the nearest wall with 0.5 mm noise, no
// returns through the window, azimuth offsets that grow down each sweep,
// elevation offsets fixed per row, intensities and colours that follow the
// surfaces.
StructuredScanRaster makeRoomScan() {
  StructuredScanRaster raster;
  const double azimuthStep = 2.0 * std::numbers::pi / double(kColumns);
  const double elevationStep = std::numbers::pi * 0.8 / double(kRows);
  // The limits agree with the steps: 10,000 azimuth steps make the full turn from -pi to pi, and
  // 4,000 elevation steps cover 0.8 pi, from -72 to 72 degrees. Both steps come to 0.0002 pi, so
  // changing kRows or kColumns alone makes the pixels unequal in angle.
  raster.model = QvSphericalModel(
      QvAngle::createFromRadians(azimuthStep), QvAngle::createFromRadians(elevationStep),
      QvAngle::createFromRadians(std::numbers::pi), QvAngle::createFromRadians(-std::numbers::pi),
      QvAngle::createFromRadians(std::numbers::pi * 0.4), QvAngle::createFromRadians(-std::numbers::pi * 0.4));
  // The caller learns of a failed allocation from the row count, which main compares with kRows.
  if (!raster.allocateCells(kRows, kColumns)) return raster;
  // The fixed seed repeats the same scan from run to run with the same standard library, so
  // compressed sizes stay comparable. An added or removed draw shifts the noise of all later
  // cells.
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::uniform_int_distribution<int> quarter(0, 3);
  // Distances in metres from the station to the walls, ceiling and floor: 2 x 6 by 2 x 4.5, and
  // 2.5 + 1.5 high.
  const double hx = 6.0, hy = 4.5, up = 2.5, down = 1.5;
  for (uint64_t r = 0; r < kRows; ++r) {
    const auto e = raster.model.polarFromImage({0, r}).elevation;
    for (uint64_t c = 0; c < kColumns; ++c) {
      const auto a = raster.model.polarFromImage({c, 0}).azimuth;
      const double dx = std::cos(e) * std::cos(a), dy = std::cos(e) * std::sin(a), dz = std::sin(e);
      // The direction has length one, so t is the distance in metres and the smallest of the wall
      // distances is the hit. Straight along x, dx is 1 and t becomes 6. Zero components are
      // skipped to avoid dividing by zero; at least one is nonzero, so the starting value never
      // survives.
      double t = 1e9;
      if (dx != 0) t = std::min(t, hx / std::fabs(dx));
      if (dy != 0) t = std::min(t, hy / std::fabs(dy));
      if (dz != 0) t = std::min(t, (dz > 0 ? up : down) / std::fabs(dz));
      // No test for which wall was hit is needed. A hit on a side wall has |y| = 4.5, and one on
      // the ceiling or floor has z = 2.5 or -1.5, all outside these bounds, so only the wall at x
      // = 6 can pass.
      const bool window = dx > 0 && std::fabs(dy * t) < 1.5 && dz * t > -0.5 && dz * t < 1.2;
      uint8_t* cell = raster.cell({c, r});
      // Range zero marks a cell without a return. Window cells draw no range noise, as the
      // conditional evaluates one branch only.
      StructuredCell::setRange(cell, window ? 0.0f : float(t) + 0.0005f * noise(rng));
      // The integer division gives 0 in the first row and 254 in the last (3999 * 255 / 4000), and
      // one cell in four on average gets 1 more, so the sum just fits a byte.
      cell[StructuredCell::kAzimuthOffset] = uint8_t(std::min<uint64_t>(255, r * 255 / kRows + (quarter(rng) == 0)));
      // The row part runs 0, 4, 8, 1 for rows 0 to 3 and stays within 0 to 10; the random extra
      // brings the maximum to 11.
      cell[StructuredCell::kElevationOffset] = uint8_t((r * 37) % 11 + (quarter(rng) == 0));
      const double reflect = 0.5 + 0.4 * std::sin(a * 7.0) * std::cos(e * 5.0);
      // The reflectance lies between 0.1 and 0.9, so the level is about 330 to 2970 before noise.
      // The clamp keeps it within 12 bits, and the shift by 4 below then cannot overflow 16 bits:
      // 4095 becomes 65520.
      const double level = std::clamp(reflect * 3300.0 + noise(rng) * 33.0, 0.0, 4095.0);
      StructuredCell::setIntensity(cell, window ? 0 : uint16_t(uint16_t(level) << 4));
      const int shade = int(reflect * 200.0) + int(noise(rng) * 3.0f);
      cell[StructuredCell::kColour] = uint8_t(std::clamp(shade + 30, 0, 255));
      cell[StructuredCell::kColour + 1] = uint8_t(std::clamp(shade, 0, 255));
      // The last channel adds a ramp that restarts every 64 rows, so it is not just a shifted copy
      // of the other two. Cells in the window keep their colour although range and intensity are
      // zero.
      cell[StructuredCell::kColour + 2] = uint8_t(std::clamp(shade - 20 + int(r % 64), 0, 255));
    }
  }
  return raster;
}

// ---------------------------------------------------------------- cache build

// The raster's planes as writeRasterFile takes them.
struct Planes {
  // Ranges are whole quanta here, not metres. All planes are row by row with one entry per pixel,
  // except rgb, which interleaves three bytes per pixel.
  std::vector<uint32_t> ranges;
  std::vector<uint8_t> azimuth, elevation, rgb;
  std::vector<uint16_t> intensity;
};

// Splits the cells into separate arrays, 11 bytes per pixel or 440 MB for the full scan, so
// callers should not hold the result longer than they need it.
Planes planesOf(const StructuredScanRaster& raster) {
  Planes p;
  const size_t n = size_t(kRows * kColumns);
  p.ranges.resize(n);
  p.azimuth.resize(n);
  p.elevation.resize(n);
  p.intensity.resize(n);
  p.rgb.resize(3 * n);
  for (uint64_t r = 0; r < kRows; ++r) {
    for (uint64_t c = 0; c < kColumns; ++c) {
      const uint8_t* cell = raster.cell({c, r});
      // Column 5 of row 2 gives index 20005, and its colour starts at byte 60015 of rgb.
      const size_t i = size_t(r * kColumns + c);
      p.ranges[i] = rangeToQuanta(StructuredCell::range(cell));
      p.azimuth[i] = cell[StructuredCell::kAzimuthOffset];
      p.elevation[i] = cell[StructuredCell::kElevationOffset];
      p.intensity[i] = StructuredCell::intensity(cell);
      std::copy(cell + StructuredCell::kColour, cell + StructuredCell::kColour + 3, p.rgb.begin() + 3 * i);
    }
  }
  return p;
}

bool benchmarkCacheBuild(const StructuredScanRaster& raster, const std::filesystem::path& folder, int repetitions) {
  const std::wstring scan = Korveth::Nexmora::Foundation::fromUtf8((folder / "room.qvs").string());
  const std::wstring anchor = Korveth::Nexmora::Foundation::fromUtf8((folder / "anchor.qvc").string());
  // The unnamed stream closes at the end of this statement, so the file exists on disk before the
  // build is given its path.
  std::ofstream(folder / "room.qvs") << "scan";
  Timings build, anchorWrite;
  std::vector<CacheWriteStages> stages;
  uint64_t peakBuild = 0, residentBefore = 0;
  {
    // The planes live only in this block. They are freed before the builds start, so they do not
    // add to the memory measured there.
    const Planes planes = planesOf(raster);
    for (int k = 0; k < repetitions; ++k) {
      // Constructed before the clock starts, so that only the write is timed.
      RasterFile file(raster.model, kCacheTileSide, kRangeQuantum);
      auto start = Clock::now();
      if (file.writeRasterFile(anchor, planes.rgb.data(), planes.ranges.data(), planes.azimuth.data(),
                               planes.elevation.data(), planes.intensity.data()) != QV_SUCCESS) {
        std::fprintf(stderr, "writeRasterFile failed\n");
        return false;
      }
      anchorWrite.add(seconds(start));
    }
  }
  for (int k = 0; k < repetitions; ++k) {
    residentBefore = statusField("VmRSS:");
    // VmHWM is the highest resident size Linux has recorded for the process. Without the reset it
    // would still include the planes made for the anchor.
    resetPeak();
    CacheWriteStages stage;
    const auto start = Clock::now();
    if (writeStructuredScanCache(raster, scan, &stage) != QV_SUCCESS) {
      std::fprintf(stderr, "writeStructuredScanCache failed\n");
      return false;
    }
    build.add(seconds(start));
    peakBuild = std::max(peakBuild, statusField("VmHWM:"));
    stages.push_back(stage);
  }
  // Stages and times are appended together, so the position of the smallest time also finds that
  // build's stages. This relies on build.values still being in the order of the repetitions.
  const CacheWriteStages& s =
      stages[size_t(std::min_element(build.values.begin(), build.values.end()) - build.values.begin())];
  const double total = build.best();
  std::printf("cache build, %d threads, %d repetitions:\n", tbb::info::default_concurrency(), repetitions);
  std::printf("  %-44s best %.3f s = %5.1f MP/s, median %.3f s\n", "writeStructuredScanCache", total,
              kMegapixels / total, build.median());
  std::printf("  %-44s best %.3f s = %5.1f MP/s, median %.3f s\n", "anchor: writeRasterFile on the same planes",
              anchorWrite.best(), kMegapixels / anchorWrite.best(), anchorWrite.median());
  const double ratio = total / anchorWrite.best();
  // The PNG work is printed in seconds instead of as a share, because it overlaps the cache file
  // stage and would be counted twice.
  std::printf("  stages of the best build: planes %.0f%%, cache file %.0f%%, PNG wait %.0f%%, rename %.0f%%, "
              "previews %.0f%% (the full-size PNG and the thumbnail's pixels took %.3f s beside the cache file)\n",
              100 * s.planes / total, 100 * s.rasterFile / total, 100 * s.pngWait / total, 100 * s.rename / total,
              100 * s.previews / total, s.png);
  const double cells = double(kRows * kColumns * StructuredCell::kSize);
  std::printf("  peak resident memory %.1f MB = %.2f x the cells (%.1f MB resident before, the build added %.1f MB)\n",
              peakBuild / 1e6, peakBuild / cells, residentBefore / 1e6, (peakBuild - residentBefore) / 1e6);
  std::printf("target: build at most 1.5 x writeRasterFile (best against best): %.2f %s\n", ratio,
              ratio <= 1.5 ? "met" : "MISSED");
  qvbench::printLoadAverage();
  // Only the anchor goes here; the scan's cache has to stay for the decoding section.
  std::filesystem::remove(folder / "anchor.qvc");
  return true;
}

// ---------------------------------------------------------------- tile compression

void benchmarkTileCompression(const StructuredScanRaster& raster, int repetitions) {
  const Planes planes = planesOf(raster);
  // A tile buffer takes 8 bytes per pixel: 4n of ranges, n of azimuth offsets, n of elevation
  // offsets and 2n of intensities. Colours are not part of it.
  constexpr uint64_t s = kCacheTileSide, n = s * s;
  // Every tile of every fourth tile column, gathered in the file's in-tile
  // order (column-major) as the writer gathers them.
  std::vector<std::vector<uint8_t>> tiles;
  for (uint64_t tc = 0; tc * s < kColumns; tc += 4) {
    for (uint64_t tr = 0; tr * s < kRows; ++tr) {
      // The buffer starts as zeros and the loops stop at the scan's edge, so a tile that reaches
      // past it keeps zeros there and still has full size.
      std::vector<uint8_t> tile(8 * n, 0);
      for (uint64_t c = 0; c < s && tc * s + c < kColumns; ++c) {
        for (uint64_t r = 0; r < s && tr * s + r < kRows; ++r) {
          const size_t i = size_t((tr * s + r) * kColumns + tc * s + c);
          // The raster index above runs along rows while this one runs down columns: column 1, row
          // 2 of a tile lands at s + 2. Swapping them would change what the compressors see and so
          // the sizes.
          const size_t at = size_t(c * s + r);
          std::memcpy(tile.data() + 4 * at, &planes.ranges[i], 4);
          tile[4 * n + at] = planes.azimuth[i];
          tile[5 * n + at] = planes.elevation[i];
          std::memcpy(tile.data() + 6 * n + 2 * at, &planes.intensity[i], 2);
        }
      }
      tiles.push_back(std::move(tile));
    }
  }
  // These must match the layout filled in above. Each plane is compressed on its own, four calls
  // per tile.
  const uint64_t offsets[4] = {0, 4 * n, 5 * n, 6 * n};
  const uint64_t lengths[4] = {4 * n, n, n, 2 * n};
  std::vector<uint8_t> out(4 * 65536);
  Deflater zlib;
  WholeBufferDeflater libdeflate;
  Timings zlibTime, libdeflateTime;
  uint64_t zlibBytes = 0, libdeflateBytes = 0;
  for (int k = 0; k < repetitions; ++k) {
    // Cleared in each repetition, so the totals describe one pass over the tiles and not the sum
    // of all passes.
    zlibBytes = libdeflateBytes = 0;
    auto start = Clock::now();
    for (const auto& tile : tiles) {
      for (int p = 0; p < 4; ++p) {
        uint64_t written = 0;
        zlib.compress(tile.data() + offsets[p], lengths[p], out.data(), out.size(), written);
        zlibBytes += written;
      }
    }
    zlibTime.add(seconds(start));
    start = Clock::now();
    for (const auto& tile : tiles) {
      for (int p = 0; p < 4; ++p) {
        uint64_t written = 0;
        libdeflate.compress(tile.data() + offsets[p], lengths[p], out.data(), out.size(), written);
        libdeflateBytes += written;
      }
    }
    libdeflateTime.add(seconds(start));
  }
  // Counts whole tiles, including zero padding at the edges, since the compressors process that
  // too. At 10 MP the raw size is 80 MB, so 40 MB of output prints as 50%.
  const double megapixels = double(tiles.size() * n) / 1e6;
  std::printf("tile compression, 1 thread, %zu tiles (%.1f MP), %d repetitions:\n", tiles.size(), megapixels,
              repetitions);
  std::printf("  %-44s best %.3f s = %5.1f MP/s, %.1f MB (%.1f%% of 8 bytes per pixel)\n", "zlib level 6",
              zlibTime.best(), megapixels / zlibTime.best(), zlibBytes / 1e6, 100.0 * zlibBytes / (8e6 * megapixels));
  std::printf("  %-44s best %.3f s = %5.1f MP/s, %.1f MB (%.1f%% of 8 bytes per pixel)\n",
              "libdeflate level 6 (the writer's)", libdeflateTime.best(), megapixels / libdeflateTime.best(),
              libdeflateBytes / 1e6, 100.0 * libdeflateBytes / (8e6 * megapixels));
  std::printf("  libdeflate: %.2f x zlib's speed, %.3f x its size\n", zlibTime.best() / libdeflateTime.best(),
              double(libdeflateBytes) / double(zlibBytes));
}

// ---------------------------------------------------------------- tile decoding

bool benchmarkTileDecoding(const std::filesystem::path& cache, int repetitions) {
  // The limit holds as long as this object lives, that is until the function returns, and keeps
  // TBB to one thread for the decoding.
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
  const std::wstring name = Korveth::Nexmora::Foundation::fromUtf8(cache.string());
  std::vector<char> bytes;
  {
    std::ifstream in(cache, std::ios::binary);
    // The whole file is read up front, so the inflate-only timing includes no disk access.
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  RasterFile layout(name, kReaderCacheLimit);
  // The rates below divide the fixed 40 megapixels by the time, so a cache of another size would
  // give wrong figures.
  if (!layout.isUsable() || layout.rows() != kRows || layout.columns() != kColumns) {
    std::fprintf(stderr, "%s is not the scan's cache\n", cache.string().c_str());
    return false;
  }
  const uint64_t n = uint64_t(layout.tileSide()) * layout.tileSide();
  Inflater inflater;
  std::vector<uint8_t> planes(8 * n + 258);
  Timings decode, zlibOnly;
  for (int k = 0; k < repetitions; ++k) {
    // zlib alone: every plane inflated from memory with one reused stream.
    double decoded = 0, inflated = 0;
    // Both times are recorded only after both passes succeed, which keeps the two lists the same
    // length.
    if (!timeTileDecoding(name, kReaderCacheLimit, decoded) ||
        !timeEveryPlaneInflated(layout, bytes, inflater, planes, inflated)) {
      return false;
    }
    decode.add(decoded);
    zlibOnly.add(inflated);
  }
  std::printf("tile decoding, 1 thread, %d repetitions:\n", repetitions);
  std::printf("  %-44s best %.3f s = %5.1f MP/s, median %.3f s = %5.1f MP/s\n", "tile decoding (pixels)", decode.best(),
              kMegapixels / decode.best(), decode.median(), kMegapixels / decode.median());
  std::printf("  %-44s best %.3f s = %5.1f MP/s, median %.3f s = %5.1f MP/s\n", "zlib inflate alone, same planes",
              zlibOnly.best(), kMegapixels / zlibOnly.best(), zlibOnly.median(), kMegapixels / zlibOnly.median());
  // One pass covers the whole scan, so 1.0 s means 40 MP/s and the target allows about 1.33 s.
  const double rate = kMegapixels / decode.best();
  std::printf("target: tile decoding at least 30 MP/s (best): %.1f %s\n", rate, rate >= 30.0 ? "met" : "MISSED");
  qvbench::printLoadAverage();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The subfolder is appended to a given folder too, because the whole directory is deleted at the
  // end; the user's own folder must not be the one removed.
  const std::filesystem::path folder =
      (argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path()) / "structured-scan-bench";
  // Text that is not a number yields 0 from atoi and is raised to 1, so the best and median always
  // have a value to work on.
  const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  std::filesystem::create_directories(folder);
  const StructuredScanRaster raster = makeRoomScan();
  if (raster.rows != kRows) {
    std::fprintf(stderr, "the scan does not fit in memory\n");
    return 1;
  }
  bool ok = benchmarkCacheBuild(raster, folder, repetitions);
  if (ok) benchmarkTileCompression(raster, repetitions);
  // Skipped after a failed build, since there may be no cache to read. The folder is removed
  // either way.
  ok = ok && benchmarkTileDecoding(folder / "room.qvc", repetitions);
  std::filesystem::remove_all(folder);
  return ok ? 0 : 1;
}
