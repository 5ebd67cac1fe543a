// The side files written next to a taken-over structured shot's raster cache:
// the record and the PNG read back by independent readers, each file written
// only when missing or damaged, damaged rasters and colour images that do not
// fit the model, links planted at the names, and their removal.
#include "import/IntermediateShotFiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cfloat>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/common/QvByteOrder.h"
#include "platform/common/QvRotationMatrix.h"
#include "platform/io/ImageWriters.h"
#include "structured/Preview.h"
#include "structured/RasterFile.h"
#include "structured/RasterTestSupport.h"
#include "structured/StructuredScanCache.h"
#include "structured/StructuredScanRaster.h"
#include "support/Files.h"
#include "support/TestData.h"

namespace {

namespace fs = std::filesystem;
using namespace Korveth::Nexmora;
using ImportExport::IntermediateShotFilesResult;
using rastertest::w;

// Writes a small synthetic raster to a scratch folder, runs the side-file writer on it and checks
// which of four files appeared, what they hold and what was left alone. The fixture builds the
// planes and the transform; a test first calls writeRaster, or makes the cache another way, and
// then run, whose result carries a code and bit masks of the files written and skipped. Files are
// given a fixed old time before a further run, so that one rewritten with the same bytes still
// shows. The expected record comes from the planes and constants through a separate Python reader,
// not from the writer's own code.
constexpr uint64_t kRows = 70;
// 70 rows need two tiles and 120 columns three; the last of each covers just 20 rows or columns of
// the image.
constexpr uint64_t kColumns = 120;  // with 50-pixel tiles: edge tiles reach beyond the image

// The file names hold a space ("Shot 1.qvc"), so the shell needs quotes to take a path as one
// argument. The path itself must hold no single quote.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

std::string checker() { return std::string(QV_SOURCE_DIR) + "/tests/import/check_intermediate_shot_files.py"; }

// A fixed old modification time, so that any rewrite shows whatever the
// clock's granularity.
void makeOld(const fs::path& p) {
  // Access time first, then modification time. The no-follow flag sets the time of a link itself,
  // matching the lstat in isOld. A failed ASSERT leaves just this helper; the calling test goes
  // on.
  const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// True for exactly the second that makeOld sets; a missing file counts as not old, so a deleted
// file fails the check as a rewritten one does.
bool isOld(const fs::path& p) {
  struct stat info {};
  return ::lstat(p.c_str(), &info) == 0 && info.st_mtim.tv_sec == 1000000000;
}

class IntermediateShotFilesTest : public ::testing::Test {
 protected:
  IntermediateShotFilesTest() {
    // The intensities become 1000 + v % 60000, which lies between 1000 and 60999 and so fits in 16
    // bits without wrapping.
    planes_ = rastertest::makePlanes(kRows, kColumns);
    // No intensity is 0, so that the zero pixels a tile holds beyond the
    // image would show in the smallest intensity.
    for (auto& v : planes_.intensity) v = uint16_t(1000 + v % 60000);
    // Built from the same constants that are passed to the Python reader, so the record's position
    // and rotation are checked against the inputs and not against this object.
    transform_ =
        Foundation::QvTransform(Foundation::QvRotationMatrix({kEuler[0], kEuler[1], kEuler[2]}, {1.0, 1.0, 1.0}),
                                {kTranslation[0], kTranslation[1], kTranslation[2]});
  }

  void writeRaster() { ASSERT_EQ(rastertest::writeCache(raster(), planes_), Foundation::QV_SUCCESS); }

  fs::path raster() const { return dir_ / "Shot 1.qvc"; }
  // The names are spelled out here instead of taken from intermediateShotFileNames, so a change to
  // the naming code makes these tests fail.
  fs::path record() const { return dir_ / "Shot 1_inter18_0.temp16"; }
  fs::path marker() const { return dir_ / "Shot 1_inter29_0.temp27"; }
  fs::path thumbnail() const { return dir_ / "Shot 1.thumbnail"; }
  fs::path preview() const { return dir_ / "Shot 1.llt"; }
  // The order carries meaning: the file at index i belongs to bit 1u << i of the written mask, so
  // the record is 1, the marker 2, the thumbnail 4 and the preview 8. Tests that loop over the
  // files depend on it.
  std::vector<fs::path> sideFiles() const { return {record(), marker(), thumbnail(), preview()}; }

  IntermediateShotFilesResult run() const { return ImportExport::writeIntermediateShotFiles(w(raster()), transform_); }

  // The record checked by the Python reader against the planes and the cache header.
  void expectRecordMatchesRaster() const {
    // Leaves an entry named "planes" in the scratch folder, which the folder listing in the first
    // test has to expect.
    rastertest::dumpPlanes(dir_ / "planes", planes_);
    std::string command = qvtest::python() + " " + checker() + " record " + quoted(record()) + " " + quoted(raster()) +
                          " " + quoted(dir_ / "planes") + " " + std::to_string(kRows) + " " + std::to_string(kColumns);
    char number[64];
    // The comma expression prints into the buffer first and then yields it for the append. 17
    // significant digits bring a double back exactly, so the reader sees the same values as the
    // writer.
    for (double v : kTranslation) command += (std::snprintf(number, sizeof number, " %.17g", v), number);
    for (double v : kEuler) command += (std::snprintf(number, sizeof number, " %.17g", v), number);
    const auto check = qvtest::runCommand(command);
    EXPECT_EQ(check.status, 0) << check.output;
  }

  // The colour image as the raster reader decodes it.
  std::vector<uint8_t> colourImage() const {
    Data::RasterFile file(w(raster()), 4);
    EXPECT_TRUE(file.isUsable());
    if (!file.isUsable()) return {};
    // Copies the 70 * 120 * 3 = 25200 bytes, because the reader that owns the image ends with this
    // function. The unusable case returns an empty vector, since an EXPECT alone would not stop
    // the read.
    return std::vector<uint8_t>(file.colourImage(), file.colourImage() + kRows * kColumns * 3);
  }

  // The raster's bytes and where its tile data begin.
  std::vector<uint8_t> rasterBytes(uint64_t& tileData) const {
    std::vector<uint8_t> bytes = qvtest::readFileBytes(raster());
    const uint64_t lengthAt = colourImageLengthAt();
    // The tile data follow the four length bytes and the colour image itself: a length of 1000
    // puts them at lengthAt + 1004.
    tileData = lengthAt + 4 + Foundation::loadLittleEndian<uint32_t>(bytes.data() + lengthAt);
    return bytes;
  }
  // Two rows of three tiles, from 70 and 120 pixels divided by 50 and rounded up. It must follow
  // kRows and kColumns if those change, as the offsets below are built on it.
  static uint64_t tileCount() { return 2 * 3; }
  // Between the header and the length lie one byte for each tile and then one record for each
  // tile.
  static uint64_t colourImageLengthAt() {
    return Data::RasterFile::kHeaderSize + (1 + Data::RasterFile::kTileRecordSize) * tileCount();
  }
  // Skips the header and the six single bytes to reach the records, then reads the first two bytes
  // of the wanted one. Tile 2, for instance, starts at header + 6 + 2 record sizes.
  static uint16_t tileTotalSize(const std::vector<uint8_t>& bytes, uint64_t tile) {
    return Foundation::loadLittleEndian<uint16_t>(bytes.data() + Data::RasterFile::kHeaderSize + tileCount() +
                                                  tile * Data::RasterFile::kTileRecordSize);
  }

  static constexpr double kTranslation[3] = {10.5, -3.25, 7.0};
  static constexpr double kEuler[3] = {0.3, -0.2, 1.1};

  qvtest::ScratchDir dir_;
  rastertest::Planes planes_;
  Foundation::QvTransform transform_;
};

TEST_F(IntermediateShotFilesTest, WritesEveryFileAsLaidOut) {
  writeRaster();
  const auto result = run();
  EXPECT_EQ(result.code, Foundation::QV_SUCCESS);
  EXPECT_EQ(result.written, ImportExport::kAllShotFiles);
  EXPECT_EQ(result.skipped, 0u);

  EXPECT_EQ(fs::file_size(record()), 155u);
  expectRecordMatchesRaster();
  EXPECT_EQ(qvtest::readFile(marker()), "0");

  // The preview is the lat-long drawing of the decoded colour image.
  const std::vector<uint8_t> rgb = colourImage();
  ASSERT_FALSE(rgb.empty());
  const auto model = rastertest::modelOf(kRows, kColumns);
  // Starts at zero, so bytes that the drawing does not touch are expected as zero in the file too.
  std::vector<uint8_t> canvas(Data::kLatLongBytes, 0);
  Data::renderLatLongPreview(model, rgb.data(), canvas.data());
  // The plain number pins the file size separately from the constant that sizes the canvas.
  EXPECT_EQ(fs::file_size(preview()), 524288u);
  EXPECT_TRUE(qvtest::readFileBytes(preview()) == canvas);

  // The thumbnail: pngcheck, then the chunks and pixels read by Python.
  if (qvtest::haveCommand("pngcheck")) {
    const auto check = qvtest::runCommand("pngcheck -v " + quoted(thumbnail()));
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_NE(check.output.find("512 x 512 image, 32-bit RGB+alpha, non-interlaced"), std::string::npos)
        << check.output;
  }
  std::vector<uint8_t> pixels(512 * 512 * 4, 0);
  // The expected pixels come from the renderer itself, so this part checks that the PNG carries
  // them unchanged, not how the drawing looks.
  ASSERT_EQ(Data::renderRasterThumbnail(kRows, kColumns, rgb.data(), 0, pixels.data()), 1u);
  qvtest::writeFile(dir_ / "thumbnail.raw", pixels);
  const auto png = qvtest::runCommand(qvtest::python() + " " + checker() + " png " + quoted(thumbnail()) + " " +
                                      quoted(dir_ / "thumbnail.raw"));
  EXPECT_EQ(png.status, 0) << png.output;

  // Nothing else was left in the folder (no temporary file).
  std::set<std::string> names;
  // Read after the checks above, so the list also holds "planes" and "thumbnail.raw", which the
  // test wrote itself.
  for (const auto& entry : fs::directory_iterator(dir_.path())) names.insert(entry.path().filename().string());
  EXPECT_EQ(names,
            (std::set<std::string>{"Shot 1.qvc", "Shot 1.diff", "Shot 1_inter18_0.temp16", "Shot 1_inter29_0.temp27",
                                   "Shot 1.thumbnail", "Shot 1.llt", "planes", "thumbnail.raw"}));
}

// A structured scan's cache as the cache writer leaves it: its thumbnail and
// preview are whole and kept; the record and the marker are added.
TEST_F(IntermediateShotFilesTest, CacheOfAStructuredScanGetsItsRecordAndMarker) {
  Data::StructuredScanRaster scan;
  scan.model = rastertest::modelOf(kRows, kColumns);
  ASSERT_TRUE(scan.allocateCells(kRows, kColumns));
  for (uint64_t row = 0; row < kRows; ++row) {
    for (uint64_t column = 0; column < kColumns; ++column) {
      const size_t i = planes_.at(row, column);
      // Sends the range through the same float step as the cell, so the planes hold the quanta
      // that the cache will store. A range of 25000 becomes about 2.5 and back; a value that
      // rounding moved by one would otherwise fail the record check.
      planes_.ranges[i] = Data::rangeToQuanta(float(planes_.ranges[i]) * 0.0001f);
      // The cell is addressed as {column, row}, the planes as (row, column).
      uint8_t* cell = scan.cell({column, row});
      Data::StructuredCell::setRange(cell, float(planes_.ranges[i]) * 0.0001f);
      cell[Data::StructuredCell::kAzimuthOffset] = planes_.azimuth[i];
      cell[Data::StructuredCell::kElevationOffset] = planes_.elevation[i];
      std::memcpy(cell + Data::StructuredCell::kColour, &planes_.rgb[3 * i], 3);
      Data::StructuredCell::setIntensity(cell, planes_.intensity[i]);
    }
  }
  // The writer is given the scan's name and places its files beside it under the same stem, which
  // is why run() finds "Shot 1.qvc" afterwards.
  ASSERT_EQ(Data::writeStructuredScanCache(scan, w(dir_ / "Shot 1.qvs")), Foundation::QV_SUCCESS);
  ASSERT_EQ(fs::file_size(preview()), 524288u);
  // Both files exist before run(), so their age afterwards tells whether they were kept or written
  // again.
  makeOld(thumbnail());
  makeOld(preview());

  const auto result = run();
  EXPECT_EQ(result.code, Foundation::QV_SUCCESS);
  EXPECT_EQ(result.written, uint32_t(ImportExport::SHOT_FILE_RECORD | ImportExport::SHOT_FILE_MARKER));
  EXPECT_TRUE(isOld(thumbnail()));
  EXPECT_TRUE(isOld(preview()));
  // The ranges went through the cache as their quanta: the record matches them.
  expectRecordMatchesRaster();
  EXPECT_EQ(qvtest::readFile(marker()), "0");
}

TEST_F(IntermediateShotFilesTest, PixelsAllAtTheOriginGiveNoCountAndTheEmptyBox) {
  // A range of 0 puts a pixel at the origin, and such pixels are not counted as points.
  std::fill(planes_.ranges.begin(), planes_.ranges.end(), 0u);
  writeRaster();
  EXPECT_EQ(run().code, Foundation::QV_SUCCESS);
  // Count 0, the box as constructed, the intensities as found.
  expectRecordMatchesRaster();
  const std::vector<uint8_t> bytes = qvtest::readFileBytes(record());
  ASSERT_EQ(bytes.size(), 155u);
  // The box takes six doubles from byte 9: three lower limits at 9, 17 and 25, three upper ones at
  // 33, 41 and 49, and then the count at 57. With no point to widen it, the lower limits stay at
  // the largest double and the upper ones at its negative.
  EXPECT_EQ(Foundation::loadLittleEndian<uint64_t>(bytes.data() + 57), 0u);
  EXPECT_EQ(Foundation::loadLittleEndian<double>(bytes.data() + 9), DBL_MAX);
  EXPECT_EQ(Foundation::loadLittleEndian<double>(bytes.data() + 33), -DBL_MAX);
}

TEST_F(IntermediateShotFilesTest, SecondRunWritesNothing) {
  writeRaster();
  ASSERT_EQ(run().written, ImportExport::kAllShotFiles);
  std::vector<std::string> contents;
  for (const fs::path& p : sideFiles()) {
    // The contents are kept as well as the age, so a change of either one shows. Doing nothing
    // still has to report success.
    contents.push_back(qvtest::readFile(p));
    makeOld(p);
  }
  const auto again = run();
  EXPECT_EQ(again.code, Foundation::QV_SUCCESS);
  EXPECT_EQ(again.written, 0u);
  for (size_t i = 0; i < contents.size(); ++i) {
    EXPECT_TRUE(isOld(sideFiles()[i])) << sideFiles()[i];
    EXPECT_EQ(qvtest::readFile(sideFiles()[i]), contents[i]) << sideFiles()[i];
  }
}

TEST_F(IntermediateShotFilesTest, OnlyTheMissingFilesAreWritten) {
  writeRaster();
  ASSERT_EQ(run().written, ImportExport::kAllShotFiles);
  std::vector<std::string> first;
  for (const fs::path& p : sideFiles()) first.push_back(qvtest::readFile(p));
  // One file alone, another alone, then two together. Each pass begins with four files because the
  // run before it put the missing ones back.
  for (uint32_t missing : {uint32_t(ImportExport::SHOT_FILE_PREVIEW), uint32_t(ImportExport::SHOT_FILE_THUMBNAIL),
                           uint32_t(ImportExport::SHOT_FILE_RECORD | ImportExport::SHOT_FILE_MARKER)}) {
    SCOPED_TRACE(missing);
    for (size_t i = 0; i < 4; ++i) {
      if (missing & (1u << i)) fs::remove(sideFiles()[i]);
      else makeOld(sideFiles()[i]);
    }
    const auto result = run();
    EXPECT_EQ(result.code, Foundation::QV_SUCCESS);
    EXPECT_EQ(result.written, missing);
    for (size_t i = 0; i < 4; ++i) {
      // A file written again must match the first one byte for byte, so the output may depend on
      // nothing but the raster and the transform.
      EXPECT_EQ(qvtest::readFile(sideFiles()[i]), first[i]) << sideFiles()[i];
      if (!(missing & (1u << i))) EXPECT_TRUE(isOld(sideFiles()[i])) << sideFiles()[i];
    }
  }
}

TEST_F(IntermediateShotFilesTest, DamagedRecordOrPreviewIsRewrittenAndAWholeOneKept) {
  writeRaster();
  ASSERT_EQ(run().written, ImportExport::kAllShotFiles);
  std::vector<std::string> first;
  for (const fs::path& p : sideFiles()) first.push_back(qvtest::readFile(p));
  // The first number is an index into sideFiles(), the second the size that the file is given.
  struct Case {
    size_t file;
    size_t size;
  };
  // The 155-byte record is cut to 50 and then stretched to 200; the preview is cut to 1000 bytes
  // and then emptied. Each run repairs its file, so the next case starts with whole ones.
  for (const Case& c : {Case{0, 50}, Case{0, 200}, Case{3, 1000}, Case{3, 0}}) {
    SCOPED_TRACE(sideFiles()[c.file].string() + " of " + std::to_string(c.size) + " bytes");
    for (const fs::path& p : sideFiles()) makeOld(p);
    // Keeps the front of the original and fills up with 'x' when the wanted size is larger: for
    // 200 bytes that is the 155 old ones and 45 more.
    qvtest::writeFile(sideFiles()[c.file],
                      first[c.file].substr(0, std::min(c.size, first[c.file].size())) +
                          std::string(c.size > first[c.file].size() ? c.size - first[c.file].size() : 0, 'x'));
    const auto result = run();
    EXPECT_EQ(result.code, Foundation::QV_SUCCESS);
    // Just the damaged file may be reported, so index 3 gives 8.
    EXPECT_EQ(result.written, 1u << c.file);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(qvtest::readFile(sideFiles()[i]), first[i]) << sideFiles()[i];
      if (i != c.file) EXPECT_TRUE(isOld(sideFiles()[i])) << sideFiles()[i];
    }
  }
  // A record of the right size is taken as it is, whatever it holds.
  std::string other = first[0];
  // Flips bits in one byte and leaves the size at 155. The record is judged by its size, so this
  // one must survive the run unchanged.
  other[1] ^= 0x55;
  qvtest::writeFile(record(), other);
  makeOld(record());
  EXPECT_EQ(run().written, 0u);
  EXPECT_TRUE(isOld(record()));
  EXPECT_EQ(qvtest::readFile(record()), other);
}

TEST_F(IntermediateShotFilesTest, DamagedRasterWritesNoSideFileAndSaysSo) {
  writeRaster();
  uint64_t tileData = 0;
  const std::vector<uint8_t> good = rasterBytes(tileData);
  uint64_t fourthTile = tileData;
  // Tiles lie one behind the other, so the sizes of the first three lead to the start of the
  // fourth. The damage made there comes after three whole tiles, and a writer that put out files
  // before reading to the end would be caught.
  for (uint64_t t = 0; t < 3; ++t) fourthTile += tileTotalSize(good, t);

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    Foundation::QvCode code;
  };
  std::vector<Case> cases;
  {
    std::vector<uint8_t> b = good;  // a tile whose streams do not inflate
    // Changes 30 bytes in place: the sizes and offsets still agree, and the fault shows only when
    // the tile is unpacked.
    for (uint64_t i = 10; i < 40; ++i) b[fourthTile + i] ^= 0xA5;
    cases.push_back({"corrupt tile", b, Foundation::QV_NOT_LOADABLE});
  }
  // Keeps three whole tiles and 20 bytes of the fourth.
  cases.push_back({"tile data cut short", std::vector<uint8_t>(good.begin(), good.begin() + int64_t(fourthTile) + 20),
                   Foundation::QV_NOT_LOADABLE});
  // Keeps the four length bytes and 96 bytes of the image, fewer than the length promises.
  cases.push_back({"colour image cut short",
                   std::vector<uint8_t>(good.begin(), good.begin() + int64_t(colourImageLengthAt()) + 100),
                   Foundation::QV_NOT_LOADABLE});
  {
    std::vector<uint8_t> b = good;
    b[0] = 'X';
    cases.push_back({"wrong magic", b, Foundation::QV_NOT_LOADABLE});
  }
  cases.push_back({"empty file", {}, Foundation::QV_NOT_LOADABLE});
  cases.push_back({"no raster file", {}, Foundation::QV_FILE_NOT_FOUND});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The expected code picks the case without a raster; the others replace the whole file, so
    // damage does not add up from case to case.
    if (c.code == Foundation::QV_FILE_NOT_FOUND) fs::remove(raster());
    else qvtest::writeFile(raster(), c.bytes);
    const auto result = run();
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.written, 0u);
    // Looking at the name itself also catches a dangling link. Nothing is cleaned up between the
    // cases, so a file left by one would show in those after it as well.
    for (const fs::path& p : sideFiles()) EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
  }
}

// A raster whose embedded colour image is smaller than its model: the reader
// keeps no colour image, so only the record and the marker are written.
TEST_F(IntermediateShotFilesTest, ColourImageSmallerThanTheModelGivesNoPreviews) {
  writeRaster();
  uint64_t tileData = 0;
  const std::vector<uint8_t> good = rasterBytes(tileData);
  // 35 * 60 pixels of three bytes, 6300 in all, against the 70 * 120 pixels of the model.
  const std::vector<uint8_t> small((kRows / 2) * (kColumns / 2) * 3, 200);
  unsigned char* jpeg = nullptr;
  uint64_t jpegSize = 0;
  // The encoder allocates the buffer and the caller owns it, hence the delete[] once the bytes are
  // copied.
  Data::encodeJpegToMemory(small.data(), kRows / 2, kColumns / 2, jpeg, jpegSize);
  ASSERT_NE(jpeg, nullptr);
  // Rebuilds the raster around the smaller image: header and tile records as they were, a new
  // length, the new JPEG, then the old tile data. The length has to match the JPEG, because the
  // tile data are found by it.
  std::vector<uint8_t> bytes(good.begin(), good.begin() + int64_t(colourImageLengthAt()));
  uint8_t length[4];
  Foundation::storeLittleEndian(length, uint32_t(jpegSize));
  bytes.insert(bytes.end(), length, length + 4);
  bytes.insert(bytes.end(), jpeg, jpeg + jpegSize);
  delete[] jpeg;
  bytes.insert(bytes.end(), good.begin() + int64_t(tileData), good.end());
  qvtest::writeFile(raster(), bytes);

  const auto result = run();
  EXPECT_EQ(result.code, Foundation::QV_SUCCESS);
  EXPECT_EQ(result.written, uint32_t(ImportExport::SHOT_FILE_RECORD | ImportExport::SHOT_FILE_MARKER));
  // Files that could not be drawn are reported as skipped, and the code stays a success.
  EXPECT_EQ(result.skipped, uint32_t(ImportExport::SHOT_FILE_THUMBNAIL | ImportExport::SHOT_FILE_PREVIEW));
  expectRecordMatchesRaster();
  EXPECT_FALSE(fs::exists(thumbnail()));
  EXPECT_FALSE(fs::exists(preview()));
}

// The preview step given an image that does not cover the model reads
// nothing of it (clean under the address sanitizer) and writes nothing.
TEST_F(IntermediateShotFilesTest, PreviewStepRefusesAnImageShorterThanTheModel) {
  const auto model = rastertest::modelOf(kRows, kColumns);
  struct Case {
    const char* what;
    uint64_t rows;
    uint64_t rowBytes;
  };
  // The model needs 70 rows of 360 bytes. The cases offer 35 rows of 360, 70 rows of 240 and no
  // rows, so the row count and the row width are each too small on their own once.
  for (const Case& c : {Case{"half the rows", kRows / 2, kColumns * 3}, Case{"narrower rows", kRows, kColumns * 2},
                        Case{"no rows", 0, kColumns * 3}}) {
    SCOPED_TRACE(c.what);
    // Sized exactly to the rows offered, so a read past them leaves the allocation. At least one
    // byte is kept, so that the case without rows still passes a valid pointer.
    const std::vector<uint8_t> image(std::max<uint64_t>(c.rows * c.rowBytes, 1), 90);
    // No raster is written in this test; the path serves to name the two files.
    const auto result = ImportExport::writeShotPreviewFiles(w(raster()), model, image.data(), c.rows, c.rowBytes);
    EXPECT_EQ(result.code, Foundation::QV_SUCCESS);
    EXPECT_EQ(result.written, 0u);
    EXPECT_EQ(result.skipped, uint32_t(ImportExport::SHOT_FILE_THUMBNAIL | ImportExport::SHOT_FILE_PREVIEW));
    EXPECT_FALSE(fs::exists(thumbnail()));
    EXPECT_FALSE(fs::exists(preview()));
  }
  // The whole image is drawn.
  const std::vector<uint8_t> image(kRows * kColumns * 3, 90);
  // The same call with all 70 rows of 360 bytes shows that the refusals above came from the size
  // and not from the other arguments.
  const auto whole = ImportExport::writeShotPreviewFiles(w(raster()), model, image.data(), kRows, kColumns * 3);
  EXPECT_EQ(whole.written, uint32_t(ImportExport::SHOT_FILE_THUMBNAIL | ImportExport::SHOT_FILE_PREVIEW));
}

// Links planted at the names are left as they are: nothing is written
// through them and their targets stay untouched.
TEST_F(IntermediateShotFilesTest, LinksAtTheNamesAreNeverFollowed) {
  writeRaster();
  const fs::path victim = dir_ / "victim.txt";
  qvtest::writeFile(victim, "keep");
  // A target that does not exist: opening a link to it for writing would create the file, which
  // the check on this path would reveal.
  const fs::path absent = dir_ / "created-through-link";
  fs::create_symlink(victim, thumbnail());
  fs::create_symlink(absent, preview());
  fs::create_symlink(absent, record());

  const auto result = run();
  EXPECT_EQ(result.code, Foundation::QV_SUCCESS);
  // The marker's name is the one without a link, so it alone is written, and the occupied names do
  // not turn the run into a failure.
  EXPECT_EQ(result.written, uint32_t(ImportExport::SHOT_FILE_MARKER));
  EXPECT_EQ(qvtest::readFile(victim), "keep");
  EXPECT_FALSE(fs::exists(absent));
  for (const fs::path& p : {thumbnail(), preview(), record()}) EXPECT_TRUE(fs::is_symlink(p)) << p;
}

TEST_F(IntermediateShotFilesTest, RemovalTakesTheTwoIntermediateFilesOnly) {
  writeRaster();
  ASSERT_EQ(run().written, ImportExport::kAllShotFiles);
  // The raster, the thumbnail and the preview must stay; just the record and the marker go.
  EXPECT_EQ(ImportExport::removeIntermediateShotFiles(w(raster())), Foundation::QV_SUCCESS);
  EXPECT_FALSE(fs::exists(record()));
  EXPECT_FALSE(fs::exists(marker()));
  for (const fs::path& p : {raster(), thumbnail(), preview()}) EXPECT_TRUE(fs::exists(p)) << p;
  // Nothing left to remove is no failure.
  EXPECT_EQ(ImportExport::removeIntermediateShotFiles(w(raster())), Foundation::QV_SUCCESS);

  // A link goes, its target stays; a folder at a name cannot be removed.
  const fs::path victim = dir_ / "victim.txt";
  qvtest::writeFile(victim, "keep");
  fs::create_symlink(victim, marker());
  // An empty folder on purpose: std::filesystem::remove would take it, and the removal must not.
  fs::create_directory(record());
  // The folder at the record's name makes the call fail, yet the marker is gone afterwards:
  // trouble with one name does not keep the other from being removed.
  EXPECT_EQ(ImportExport::removeIntermediateShotFiles(w(raster())), Foundation::QV_FAILURE);
  // symlink_status looks at the link itself, so this proves that the link is gone, while the
  // victim's text proves that it was not followed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(marker())));
  EXPECT_EQ(qvtest::readFile(victim), "keep");
  EXPECT_TRUE(fs::is_directory(record()));
}

TEST(IntermediateShotFileNamesTest, NamesFollowTheRasterFile) {
  struct Case {
    const wchar_t* raster;
    const wchar_t* record;
    const wchar_t* marker;
    const wchar_t* thumbnail;
    const wchar_t* preview;
  };
  // A file in a folder, one directly under the root, whose slash must be neither lost nor doubled,
  // and a bare name with two dots. Only the last extension is replaced there: "a.b.qvc" keeps
  // "a.b" as its stem.
  for (const Case& c : {
           Case{L"/data/scans/Shot 1.qvc", L"/data/scans/Shot 1_inter18_0.temp16",
                L"/data/scans/Shot 1_inter29_0.temp27", L"/data/scans/Shot 1.thumbnail", L"/data/scans/Shot 1.llt"},
           Case{L"/top.qvc", L"/top_inter18_0.temp16", L"/top_inter29_0.temp27", L"/top.thumbnail", L"/top.llt"},
           // A bare name stays in the current folder.
           Case{L"a.b.qvc", L"a.b_inter18_0.temp16", L"a.b_inter29_0.temp27", L"a.b.thumbnail", L"a.b.llt"},
       }) {
    const auto names = ImportExport::intermediateShotFileNames(c.raster);
    EXPECT_EQ(names.record, c.record);
    EXPECT_EQ(names.marker, c.marker);
    EXPECT_EQ(names.thumbnail, c.thumbnail);
    EXPECT_EQ(names.preview, c.preview);
  }
}

}  // namespace
