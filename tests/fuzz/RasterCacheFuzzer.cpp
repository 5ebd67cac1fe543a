// Opens the input as a raster cache (.qvc) and reads what it offers: walks
// its tiles and compares every pixel the walk hands out with the pixel that
// direct access gives, and fills the range grid of a small image. A tile that
// fails to decode must be reported the same way by every path.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/common/QvUtf8.h"
#include "structured/RasterFile.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace Korveth::Nexmora::Data;
using RawPixel = SphericalScanReader::RawPixel;

namespace {

// Pixels looked at per input, so that one run stays fast.
constexpr uint64_t kMaxPixels = uint64_t{1} << 18;

bool samePixel(const RawPixel& a, const RawPixel& b) {
  return std::memcmp(&a.x, &b.x, sizeof a.x) == 0 && std::memcmp(&a.y, &b.y, sizeof a.y) == 0 &&
         std::memcmp(&a.z, &b.z, sizeof a.z) == 0 && a.colour == b.colour && a.intensity == b.intensity &&
         a.azimuthOffset == b.azimuthOffset && a.elevationOffset == b.elevationOffset;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::wstring path =
      Korveth::Nexmora::Foundation::fromUtf8(qvfuzz::writeScratchFile("scan.qvc", data, size).string());
  RasterFile file(path, 2);
  if (!file.isValid()) return 0;
  const uint64_t rows = file.rows(), columns = file.columns();
  if (rows == 0 || columns == 0 || file.tileSide() == 0) qvfuzz::fail("a valid header with an empty grid");
  const uint64_t side = file.tileSide();

  // The walk against direct access (the cache keeps only two tiles, so direct
  // access also evicts and reloads).
  SphericalScanReader walk = SphericalScanReader::wholeFile(file);
  uint64_t visited = 0;
  bool mismatch = false;
  while (visited < kMaxPixels && visitNextRasterTile(walk, [&](const RawPixel& pixel, uint64_t column, uint64_t row) {
           ++visited;
           if (column >= columns || row >= rows) return;
           RawPixel direct;
           if (!file.getRawPixel(column, row, direct) || !samePixel(direct, pixel)) mismatch = true;
         })) {
  }
  if (mismatch) qvfuzz::fail("a walked pixel differs from the pixel read directly");
  if (walk.failed) {
    if (walk.failedTile >= file.tileCount()) qvfuzz::fail("the walk failed on a tile beyond the grid");
    if (file.loadRasterTile(walk.failedTile)) qvfuzz::fail("a tile failed in the walk but loads directly");
    // A pixel of the failed tile: false and zero.
    const uint64_t tileRow = walk.failedTile % file.tileRows(), tileColumn = walk.failedTile / file.tileRows();
    RawPixel pixel;
    pixel.intensity = 7;
    if (file.getRawPixel(tileColumn * side, tileRow * side, pixel) || pixel.intensity != 0 || pixel.x != 0.0)
      qvfuzz::fail("a pixel of a failed tile was read");
  }

  if (file.isUsable() && rows * columns <= kMaxPixels) {
    if (file.colourImage() == nullptr || file.colourRowCount() != rows) qvfuzz::fail("usable without a colour image");
    std::vector<std::vector<uint8_t>> cells(rows, std::vector<uint8_t>(columns * RasterFile::kRangeCellSize));
    bool anyFailed = false;
    for (uint64_t t = 0; t < file.tileCount(); ++t) anyFailed |= !file.loadRasterTile(t);
    if (file.fillRangeCells(cells) == anyFailed) qvfuzz::fail("the range grid disagrees with the tiles");
  }
  file.readRasterDiff(path);
  return 0;
}
