#include "import/IntermediateShotFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "platform/common/QvByteOrder.h"
#include "platform/common/QvUtf8.h"
#include "platform/filesystem/QvFileSystem.h"
#include "platform/filesystem/QvReplacingFile.h"
#include "platform/filesystem/QvWorkingFiles.h"
#include "platform/io/ImageWriters.h"
#include "platform/io/PngEncoding.h"
#include "structured/Preview.h"
#include "structured/RasterFile.h"

namespace Korveth::Nexmora::ImportExport {

using Foundation::QvCode;
using Foundation::QvFileSystem;

namespace {

constexpr double kOriginDistance = 0.001;
constexpr uint64_t kThumbnailBytes = uint64_t(Data::kThumbnailSide) * Data::kThumbnailSide * 4;

// What stands at a side file's name.
enum class Presence { Missing, Damaged, Present };

// Looks at the name itself (a symbolic link is not followed). A regular file
// of another size than `requiredSize` (0: any size) is damaged; anything that
// is not a regular file, or a name that cannot be examined, is not ours to
// replace and counts as present.
Presence presenceOf(const std::string& path, uint64_t requiredSize) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? Presence::Missing : Presence::Present;
  if (!S_ISREG(info.st_mode)) return Presence::Present;
  if (requiredSize != 0 && uint64_t(info.st_size) != requiredSize) return Presence::Damaged;
  return Presence::Present;
}

bool writeAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= size_t(n);
  }
  return true;
}

enum class Placement { Placed, Taken, Failed };

// Writes `size` bytes to a new temporary file beside `target`, syncs it and
// moves it to `target`: over a damaged file when `replace`, else only while
// the name is free (Taken when another writer got there first).
Placement placeFile(const std::string& target, const uint8_t* data, size_t size, bool replace) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string temporary = Foundation::temporaryNameBeside(target);
    Foundation::WorkingLock file = Foundation::createWorkingFile(temporary, 0666);
    if (!file.held()) {
      if (errno == EEXIST) continue;
      return Placement::Failed;
    }
    if (!writeAll(file.fd(), data, size) || !Foundation::syncFileData(file.fd(), temporary)) {
      ::unlink(temporary.c_str());
      return Placement::Failed;
    }
    if (replace) {
      // rename replaces the name itself, never what a link there points to.
      if (Foundation::renameDurably(temporary, target)) return Placement::Placed;
      ::unlink(temporary.c_str());
      return Placement::Failed;
    }
    bool placed = ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0;
    int error = placed ? 0 : errno;
    if (!placed && (error == EINVAL || error == ENOSYS)) {
      // No exclusive rename on this file system: a hard link is just as
      // exclusive.
      placed = ::link(temporary.c_str(), target.c_str()) == 0;
      error = placed ? 0 : errno;
      ::unlink(temporary.c_str());
    }
    if (placed) {
      Foundation::syncFolder(Foundation::folderOf(target));
      return Placement::Placed;
    }
    ::unlink(temporary.c_str());
    return error == EEXIST ? Placement::Taken : Placement::Failed;
  }
  return Placement::Failed;
}

// One side file of a run: its name, what stands there and whether it must be
// written.
struct SideFile {
  std::string path;
  Presence presence = Presence::Present;
  bool wanted() const { return presence != Presence::Present; }
};

SideFile sideFile(const std::wstring& path, uint64_t requiredSize) {
  SideFile file;
  file.path = Foundation::toUtf8(path);
  file.presence = presenceOf(file.path, requiredSize);
  return file;
}

// Puts `bytes` in place as `file` and notes the outcome in `result`.
void store(const SideFile& file, uint32_t bit, const uint8_t* bytes, size_t size, IntermediateShotFilesResult& result) {
  switch (placeFile(file.path, bytes, size, file.presence == Presence::Damaged)) {
    case Placement::Placed: result.written |= bit; break;
    case Placement::Taken: break;
    case Placement::Failed: result.code = Foundation::QV_FAILURE; break;
  }
}

// Whether `imageRows` rows of `rowBytes` bytes hold the model's whole colour
// plane (rows x columns x 3 bytes).
bool imageCoversModel(const Foundation::QvSphericalModel& model, uint64_t imageRows, uint64_t rowBytes) {
  const uint64_t rows = model.getRowCount();
  const uint64_t columns = model.getColumnCount();
  if (imageRows == 0 || rows == 0 || columns == 0) return false;
  const unsigned __int128 needed = (unsigned __int128)rows * columns * 3;
  return (unsigned __int128)imageRows * rowBytes >= needed;
}

void writePreviews(const SideFile& thumbnail, const SideFile& preview, const Foundation::QvSphericalModel& model,
                   const uint8_t* image, uint64_t imageRows, uint64_t rowBytes, IntermediateShotFilesResult& result) {
  if (!thumbnail.wanted() && !preview.wanted()) return;
  if (image == nullptr || !imageCoversModel(model, imageRows, rowBytes)) {
    result.skipped |= (thumbnail.wanted() ? uint32_t(SHOT_FILE_THUMBNAIL) : 0u) |
                      (preview.wanted() ? uint32_t(SHOT_FILE_PREVIEW) : 0u);
    return;
  }
  if (thumbnail.wanted()) {
    std::vector<uint8_t> pixels(kThumbnailBytes, 0);
    std::vector<uint8_t> png;
    if (Data::renderRasterThumbnail(model.getRowCount(), model.getColumnCount(), image, 0, pixels.data()) == 1 &&
        ImageIO::encodePng({Data::kThumbnailSide, Data::kThumbnailSide, 8, 4, 6}, pixels.data(), png)) {
      store(thumbnail, SHOT_FILE_THUMBNAIL, png.data(), png.size(), result);
    } else {
      result.code = Foundation::QV_FAILURE;
    }
  }
  if (preview.wanted()) {
    std::vector<uint8_t> canvas(Data::kLatLongBytes, 0);
    Data::renderLatLongPreview(model, image, canvas.data());
    store(preview, SHOT_FILE_PREVIEW, canvas.data(), canvas.size(), result);
  }
}

// The intensity range, the box and the count of the raster's pixels, tile by
// tile. False when a tile does not decode.
bool measurePixels(Data::RasterFile& file, IntermediateShotRecord& record) {
  const uint64_t rows = file.rows();
  const uint64_t columns = file.columns();
  uint16_t smallest = 65535;
  uint16_t largest = 0;
  Data::SphericalScanReader reader = Data::SphericalScanReader::wholeFile(file);
  const auto visit = [&](const Data::SphericalScanReader::RawPixel& pixel, uint64_t column, uint64_t row) {
    if (column >= columns || row >= rows) return;  // the part of an edge tile beyond the image
    if (pixel.intensity < smallest) smallest = pixel.intensity;
    if (pixel.intensity > largest) largest = pixel.intensity;
    if (std::sqrt(pixel.x * pixel.x + pixel.y * pixel.y + pixel.z * pixel.z) > kOriginDistance) {
      record.box.updateBounds({pixel.x, pixel.y, pixel.z});
      ++record.pointCount;
    }
  };
  while (Data::visitNextRasterTile(reader, visit)) {
  }
  if (reader.failed) return false;
  record.smallestIntensity = float(double(smallest) / 65535.0);
  record.largestIntensity = float(double(largest) / 65535.0);
  return true;
}

IntermediateShotFilesResult writeShotFiles(const std::wstring& rasterPath, const Foundation::QvTransform& transform) {
  IntermediateShotFilesResult result;
  const std::string raster = Foundation::toUtf8(rasterPath);
  struct stat info {};
  if (raster.empty() || ::stat(raster.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    result.code = Foundation::QV_FILE_NOT_FOUND;
    return result;
  }
  const IntermediateShotFileNames names = intermediateShotFileNames(rasterPath);
  const SideFile record = sideFile(names.record, kShotRecordSize);
  const SideFile marker = sideFile(names.marker, 0);
  const SideFile thumbnail = sideFile(names.thumbnail, 0);
  const SideFile preview = sideFile(names.preview, Data::kLatLongBytes);
  if (!record.wanted() && !marker.wanted() && !thumbnail.wanted() && !preview.wanted()) return result;

  Data::RasterFile file(rasterPath, kShotRecordTileCache);
  // A header that was refused, or a tile grid that does not fit in the file.
  if (!file.isValid() || file.tileCount() == 0) {
    result.code = Foundation::QV_NOT_LOADABLE;
    return result;
  }
  // The record comes first: its pixel walk is what finds a damaged tile, and
  // then no side file is written at all.
  if (record.wanted()) {
    IntermediateShotRecord content;
    if (!measurePixels(file, content)) {
      result.code = Foundation::QV_NOT_LOADABLE;
      return result;
    }
    const Foundation::QvSphericalModel& model = file.model();
    content.columns = uint32_t(model.getColumnCount());
    content.rows = uint32_t(model.getRowCount());
    content.azimuth = model.getAzimuthParameters();
    content.elevation = model.getElevationParameters();
    content.translation = transform.getTranslation();
    content.eulerAngles = transform.getRotation().toEulerAngle();
    const auto bytes = encodeIntermediateShotRecord(content);
    store(record, SHOT_FILE_RECORD, bytes.data(), bytes.size(), result);
  }
  if (marker.wanted()) {
    const uint8_t zero = '0';
    store(marker, SHOT_FILE_MARKER, &zero, 1, result);
  }
  writePreviews(thumbnail, preview, file.model(), file.colourImage(), file.colourRowCount(), file.columns() * 3,
                result);
  return result;
}

}  // namespace

IntermediateShotFileNames intermediateShotFileNames(const std::wstring& rasterPath) {
  // F/B followed by the suffix; a bare file name stays in the current folder.
  const std::wstring stem =
      QvFileSystem::combine(QvFileSystem::parentPath(rasterPath), QvFileSystem::basename(rasterPath));
  return {stem + L"_inter18_0.temp16", stem + L"_inter29_0.temp27", stem + L".thumbnail", stem + L".llt"};
}

std::array<uint8_t, kShotRecordSize> encodeIntermediateShotRecord(const IntermediateShotRecord& record) {
  std::array<uint8_t, kShotRecordSize> bytes{};
  uint8_t* out = bytes.data();
  const auto put = [&out](auto value) {
    Foundation::storeLittleEndian(out, value);
    out += sizeof value;
  };
  put(uint8_t(1));
  put(record.smallestIntensity);
  put(record.largestIntensity);
  for (size_t i = 0; i < 3; ++i) put(record.box.min[i]);
  for (size_t i = 0; i < 3; ++i) put(record.box.max[i]);
  put(record.pointCount);
  put(record.columns);
  put(record.rows);
  put(record.azimuth.first);
  put(record.azimuth.second);
  put(record.elevation.first);
  put(record.elevation.second);
  for (size_t i = 0; i < 3; ++i) put(record.translation[i]);
  for (size_t i = 0; i < 3; ++i) put(record.eulerAngles[i]);
  put(uint8_t(1));
  put(uint8_t(1));
  return bytes;
}

IntermediateShotFilesResult writeIntermediateShotFiles(const std::wstring& rasterPath,
                                                       const Foundation::QvTransform& shotTransform) noexcept {
  try {
    return writeShotFiles(rasterPath, shotTransform);
  } catch (const std::bad_alloc&) {
    return {Foundation::QV_OUT_OF_MEMORY, 0, 0};
  } catch (...) {
    return {Foundation::QV_NOT_LOADABLE, 0, 0};
  }
}

IntermediateShotFilesResult writeShotPreviewFiles(const std::wstring& rasterPath,
                                                  const Foundation::QvSphericalModel& model, const uint8_t* image,
                                                  uint64_t imageRows, uint64_t rowBytes) noexcept {
  IntermediateShotFilesResult result;
  try {
    const IntermediateShotFileNames names = intermediateShotFileNames(rasterPath);
    writePreviews(sideFile(names.thumbnail, 0), sideFile(names.preview, Data::kLatLongBytes), model, image, imageRows,
                  rowBytes, result);
  } catch (const std::bad_alloc&) {
    result.code = Foundation::QV_OUT_OF_MEMORY;
  } catch (...) {
    result.code = Foundation::QV_FAILURE;
  }
  return result;
}

QvCode removeIntermediateShotFiles(const std::wstring& rasterPath) noexcept {
  try {
    const IntermediateShotFileNames names = intermediateShotFileNames(rasterPath);
    bool gone = true;
    for (const std::wstring* name : {&names.record, &names.marker}) {
      // unlink removes the name itself: a link found there goes, its target stays.
      const std::string path = Foundation::toUtf8(*name);
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) gone = false;
    }
    return gone ? Foundation::QV_SUCCESS : Foundation::QV_FAILURE;
  } catch (...) {
    return Foundation::QV_FAILURE;
  }
}

}  // namespace Korveth::Nexmora::ImportExport
