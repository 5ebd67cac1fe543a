#include "structured/RasterFile.h"

// What both modes of the raster cache share; the writer and the reader are
// in RasterFileWriter.cpp and RasterFileReader.cpp, the byte layout in
// RasterLayout.h.
#include <bit>

#include "structured/RasterLayout.h"

static_assert(std::endian::native == std::endian::little,
              "raster cache planes are written and read in host order, which must be little-endian");

namespace Korveth::Nexmora::Data {

using namespace rasterlayout;

SphericalScanReader SphericalScanReader::wholeFile(RasterFile& file) {
  SphericalScanReader reader;
  reader.file = &file;
  reader.pixelsPerTile = uint64_t(file.tileSide()) * file.tileSide();
  reader.next = 0;
  reader.end = file.tileCount();
  return reader;
}

void RasterFile::setGrid() {
  rows_ = model_.getRowCount();
  columns_ = model_.getColumnCount();
  tileRows_ = ceilDiv(rows_, tileSide_);
  tileColumns_ = ceilDiv(columns_, tileSide_);
}

}  // namespace Korveth::Nexmora::Data
