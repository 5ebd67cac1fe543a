// Writes seed inputs of the harnesses that our own writers make:
//   FuzzSeeds <folder>
// gives <folder>/raster/*.qvc (caches of a few shapes), <folder>/octree/*
// (encoded selections in the octree harness's input form) and
// <folder>/package/*.qvp (a fresh project saved by the package writer).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "package/ProjectPackage.h"
#include "platform/common/QvSphericalModel.h"
#include "platform/common/QvUtf8.h"
#include "platform/filter/OctreeSelectionCodec.h"
#include "platform/io/Base64.h"
#include "structured/RasterFile.h"

using namespace Korveth::Nexmora::Data;
using Korveth::Nexmora::Foundation::fromUtf8;
using Korveth::Nexmora::Foundation::QV_SUCCESS;
using Korveth::Nexmora::Foundation::QvAngle;
using Korveth::Nexmora::Foundation::QvSphericalModel;
namespace fs = std::filesystem;

namespace {

// Fills a synthetic grid and has RasterFile write it with tiles of `side`. Each value depends on
// the pixel index alone, so equal arguments give equal arrays. Rows and columns must be non-zero
// because both divide an angle below.
bool writeRaster(const fs::path& path, uint64_t rows, uint64_t columns, uint32_t side) {
  const size_t n = size_t(rows * columns);
  std::vector<uint32_t> ranges(n);
  std::vector<uint8_t> azimuth(n), elevation(n), rgb(3 * n);
  std::vector<uint16_t> intensity(n);
  for (size_t i = 0; i < n; ++i) {
    // Every seventh pixel, from index 3 on, gets range 0; the others lie in 20000 to 28999. Index
    // 4 gives 20148, and index 250 wraps to 20250.
    ranges[i] = i % 7 == 3 ? 0 : uint32_t(20000 + i * 37 % 9000);
    azimuth[i] = uint8_t(i * 5);
    elevation[i] = uint8_t(i * 3);
    intensity[i] = uint16_t(i * 977);
    rgb[3 * i] = uint8_t(i), rgb[3 * i + 1] = uint8_t(2 * i), rgb[3 * i + 2] = 128;
  }
  // The steps are the spans divided by the counts: 2.0 is the distance from 1.0 to -1.0, and 1.2
  // that from 0.6 to -0.6. A 12 by 10 grid gets 0.2 per column and 0.1 per row. Change a limit and
  // its dividend together.
  const QvSphericalModel model(QvAngle::createFromRadians(2.0 / double(columns)),
                               QvAngle::createFromRadians(1.2 / double(rows)), QvAngle::createFromRadians(1.0),
                               QvAngle::createFromRadians(-1.0), QvAngle::createFromRadians(0.6),
                               QvAngle::createFromRadians(-0.6));
  RasterFile file(model, side, 0.0001);
  return file.writeRasterFile(fromUtf8(path.string()), rgb.data(), ranges.data(), azimuth.data(), elevation.data(),
                              intensity.data()) == QV_SUCCESS;
}

bool writeOctree(const fs::path& path, const std::vector<uint32_t>& codes, bool asStream) {
  std::wstring text;
  if (!encodeOctreeSelectionData(codes, text).ok()) return false;
  std::string bytes(1, asStream ? '\1' : '\0');
  const uint32_t count = uint32_t(codes.size());
  bytes.append(reinterpret_cast<const char*>(&count), 4);
  // The harness base64-encodes a stream input itself, so the encoding is undone here. The text
  // form keeps it, and narrowing loses nothing because base64 is ASCII.
  if (asStream) {
    std::vector<uint8_t> stream;
    if (!decodeBase64Strict(text, stream)) return false;
    bytes.append(stream.begin(), stream.end());
  } else {
    for (wchar_t c : text) bytes.push_back(char(c));
  }
  std::ofstream(path, std::ios::binary) << bytes;
  return true;
}

bool writePackage(const fs::path& path) {
  ProjectPackage* package = makeProjectPackage(fromUtf8(path.string()));
  if (package == nullptr) return false;
  // Saving is skipped when the document cannot be created. The result is kept in `ok` so that the
  // package is deleted on either outcome.
  const bool ok = createProjectDocument(*package) == QV_SUCCESS && saveProjectPackage(*package) == QV_SUCCESS;
  deleteProjectPackage(package);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];
  for (const char* sub : {"raster", "octree", "package"}) fs::create_directories(root / sub);
  // The sizes include partly filled edge tiles: 7 by 9 with side 4 splits into 4+3 rows and 4+4+1
  // columns, and 60 columns with side 50 spill into a second tile.
  bool ok = writeRaster(root / "raster/12x10-side5.qvc", 12, 10, 5) && writeRaster(root / "raster/1x1.qvc", 1, 1, 50) &&
            writeRaster(root / "raster/7x9-side4.qvc", 7, 9, 4) && writeRaster(root / "raster/3x60.qvc", 3, 60, 50);
  std::vector<uint32_t> many;
  // The product wraps at 32 bits, so the codes are unsorted: 0, 2654435761, 2027808452 and so on.
  // The odd factor keeps them distinct.
  for (uint32_t i = 0; i < 300; ++i) many.push_back(i * i * 2654435761u);
  ok = ok && writeOctree(root / "octree/empty-text", {}, false) &&
       writeOctree(root / "octree/three-text", {1, 2, 3}, false) &&
       writeOctree(root / "octree/many-text", many, false) &&
       writeOctree(root / "octree/three-stream", {1, 2, 3}, true) &&
       writeOctree(root / "octree/many-stream", many, true);
  ok = ok && writePackage(root / "package/fresh.qvp");
  // Only the inputs stay: the caches' side files and the package's Support folder go.
  std::error_code ec;
  // Clean-up also runs after a failed write, and its own errors do not affect the exit code.
  for (const auto& entry : fs::directory_iterator(root / "raster", ec))
    if (entry.path().extension() == ".diff") fs::remove(entry.path(), ec);
  fs::remove_all(root / "package/fresh Support", ec);
  if (!ok) std::fprintf(stderr, "a seed could not be written\n");
  return ok ? 0 : 1;
}
