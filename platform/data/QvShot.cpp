/*
 * Keeps a shot's identity and paths, and reads the laser shot's segment and normal data from side
 * files. getRangeImageStatus turns the paths into a folder, QvPanoManager adds the file names, and
 * getSegmentsAndPatches and getNormal load and check the contents. Nothing read is kept in the
 * shot: each call works out the folder and reads the file again, so a changed path or cache folder
 * takes effect on the next call.
 */
#include "platform/data/QvShot.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>

#include "platform/common/QvByteOrder.h"
#include "platform/common/QvUtf8.h"
#include "platform/filesystem/QvFileSystem.h"

namespace Korveth::Nexmora::Data {

using Foundation::QvFileSystem;
using Foundation::QvString;
using Foundation::QvUUID;

QvShot::QvShot(const QvUUID& id, const QvString& pcpGuid, const QvString& path, const QvString& name)
    : id_(id), name_(name), pcpGuid_(pcpGuid), filePath_(path) {}
QvShot::~QvShot() = default;

void QvShot::setFilePath(const QvString& path) { filePath_ = path; }
void QvShot::setCacheDir(const QvString& folder) { cacheDir_ = folder; }

QvUnstructuredShot::~QvUnstructuredShot() = default;

// ---------------------------------------------------------------------------
// Side files

std::wstring QvPanoManager::getBadPointsFile() const { return QvFileSystem::combine(folder_, L"badpoints.bin"); }
std::wstring QvPanoManager::getNormalsImageFile() const { return QvFileSystem::combine(folder_, L"normals.u16z"); }
std::wstring QvPanoManager::getSegmentInfoPath() const { return QvFileSystem::combine(folder_, L"segments.sgb"); }
std::wstring QvPanoManager::getSegmentImageFile() const { return QvFileSystem::combine(folder_, L"segments.u16z"); }
// This is the file getSegmentsAndPatches reads; its name differs from that of getSegmentInfoPath
// in the last letter only.
std::wstring QvPanoManager::getSegmentFilePath() const { return QvFileSystem::combine(folder_, L"segments.sgp"); }

QvLaserShot::QvLaserShot(const QvUUID& id, const QvString& pcpGuid, const QvString& path, const QvString& name)
    : QvShot(id, pcpGuid, path, name) {}
QvLaserShot::QvLaserShot(const QvString& pcpGuid, const QvString& path, const QvString& name)
    : QvShot(QvUUID(), pcpGuid, path, name) {}
QvLaserShot::~QvLaserShot() = default;

std::shared_ptr<QvRangeImageStatus> QvLaserShot::getRangeImageStatus() const {
  std::wstring folder;
  // A cache folder takes precedence and holds one subfolder per shot, named by the shot's
  // identifier. Without one, the side files sit next to the shot file in a folder ending in
  // _qvdata.
  if (!getCacheDir().isEmpty()) {
    folder = QvFileSystem::combine(getCacheDir().str(), getShotId().getWString());
  } else {
    const std::wstring& path = getFilePath().str();
    folder = QvFileSystem::combine(QvFileSystem::parentPath(path), QvFileSystem::basename(path) + L"_qvdata");
  }
  auto status = std::make_shared<QvRangeImageStatus>();
  status->PanoManager = QvPanoManager(std::move(folder));
  return status;
}

namespace {

// The whole file, or false when it cannot be read.
bool readWholeFile(const std::wstring& path, std::vector<uint8_t>& bytes) {
  bytes.clear();
  const int64_t size = QvFileSystem::fileSize(path);
  if (size < 0) return false;
  std::ifstream in(Foundation::toUtf8(path), std::ios::binary);
  if (!in) return false;
  try {
    bytes.resize(size_t(size));
  } catch (...) {
    return false;
  }
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size));
  // A file that shrank after its size was taken gives a short read and fails here. An empty file
  // succeeds with no bytes, so callers check the length themselves.
  return in.gcount() == std::streamsize(size);
}

// Reads one value and moves the pointer past it. It does not check the end, so callers must first
// make sure enough bytes remain.
template <class T>
T take(const uint8_t*& at) {
  T v = Foundation::loadLittleEndian<T>(at);
  at += sizeof(T);
  return v;
}

// These sizes must equal what the take calls consume per record, because the count checks rely on
// them and the segment loop makes no further check.
constexpr uint64_t kSegmentRecordBytes = 160;
constexpr uint64_t kPatchHeaderBytes = 56;

}  // namespace

// Segment file: u64 first segment id, u64 segment count N, N records of 160
// bytes, u64 patch count P, P records of 56 + 4k bytes. Every count is checked
// against the bytes that remain before anything is allocated for it, and the
// records must fill the file exactly.
bool QvLaserShot::getSegmentsAndPatches(std::vector<Segment>& segments, std::vector<Patch>& patches) const {
  // Cleared at once and filled only at the very end, so a failure leaves both lists empty.
  segments.clear();
  patches.clear();
  std::vector<uint8_t> file;
  if (!readWholeFile(getRangeImageStatus()->PanoManager.getSegmentFilePath(), file)) return false;
  const uint8_t* at = file.data();
  const uint8_t* end = file.data() + file.size();
  auto remaining = [&] { return uint64_t(end - at); };
  if (remaining() < 24) return false;
  take<uint64_t>(at);  // first segment id
  const uint64_t n = take<uint64_t>(at);
  // The 8 bytes kept back are the patch count. A 184-byte file has 168 left here, and (168 - 8) /
  // 160 allows one segment. Dividing avoids the overflow that multiplying a huge n could cause.
  if (n > (remaining() - 8) / kSegmentRecordBytes) return false;
  std::vector<Segment> readSegments;
  std::vector<Patch> readPatches;
  try {
    readSegments.resize(size_t(n));
    for (Segment& s : readSegments) {
      for (double& c : s.centroid) c = take<double>(at);
      for (int i = 0; i < 3; ++i) s.bounds.min[i] = take<double>(at);
      for (int i = 0; i < 3; ++i) s.bounds.max[i] = take<double>(at);
      s.imageBounds.min.x = take<double>(at);
      s.imageBounds.min.y = take<double>(at);
      s.imageBounds.max.x = take<double>(at);
      s.imageBounds.max.y = take<double>(at);
      for (uint64_t& r : s.reserved) r = take<uint64_t>(at);
      for (float& c : s.covariance) c = take<float>(at);
      s.firstPatch = take<uint32_t>(at);
      s.lastPatch = take<uint32_t>(at);
    }
    const uint64_t p = take<uint64_t>(at);
    if (p > remaining() / kPatchHeaderBytes) return false;
    readPatches.resize(size_t(p));
    for (Patch& patch : readPatches) {
      // The check on p counted headers alone; the pixels of earlier patches may have used up the
      // room since.
      if (remaining() < kPatchHeaderBytes) return false;
      for (double& c : patch.centroid) c = take<double>(at);
      for (float& c : patch.covariance) c = take<float>(at);
      patch.segment = take<uint32_t>(at);
      const uint32_t k = take<uint32_t>(at);
      if (uint64_t(k) > remaining() / 4) return false;
      patch.pixels.resize(k);
      std::memcpy(patch.pixels.data(), at, size_t(k) * 4);
      at += size_t(k) * 4;
      if (patch.segment >= n) return false;
    }
    if (at != end) return false;
    for (const Segment& s : readSegments) {
      // The range includes both ends: 3 to 5 is 3 patches. The 32-bit wrap makes an empty segment
      // work, as first 0 with last 4294967295 gives 0, while first 5 with last 2 gives 4294967294
      // and so exceeds any ordinary patch count.
      const uint64_t count = uint64_t(uint32_t(s.lastPatch + 1u - s.firstPatch));
      if (count != 0 && (uint64_t(s.firstPatch) + count > p)) return false;
    }
  } catch (...) {
    return false;
  }
  segments = std::move(readSegments);
  patches = std::move(readPatches);
  return true;
}

// The file holds a 64-bit count followed by a zlib stream of that many 16-bit values. The count
// must match the caller's, and values may be partly overwritten when the result is false.
bool readCompressedU16File(const std::wstring& path, uint16_t* values, uint64_t count) {
  std::vector<uint8_t> file;
  if (!readWholeFile(path, file) || file.size() < 8) return false;
  if (Foundation::loadLittleEndian<uint64_t>(file.data()) != count) return false;
  const uint64_t outBytes = count * 2;
  if (count > std::numeric_limits<uint64_t>::max() / 2) return false;
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return false;
  const uint8_t* in = file.data() + 8;
  uint64_t inLeft = file.size() - 8;
  auto* out = reinterpret_cast<uint8_t*>(values);
  uint64_t outLeft = outBytes;
  int rc = Z_OK;
  uint8_t spare[1];
  for (;;) {
    // zlib's uInt counters are commonly 32 bits wide, so larger buffers are fed in pieces of at
    // most 1 GiB.
    const uInt inChunk = uInt(std::min<uint64_t>(inLeft, 1u << 30));
    const uInt outChunk = uInt(std::min<uint64_t>(outLeft, 1u << 30));
    zs.next_in = const_cast<Bytef*>(in);
    zs.avail_in = inChunk;
    // Once every value is filled, one spare byte tells whether the stream
    // would give more than the count promised.
    zs.next_out = outLeft > 0 ? out : spare;
    zs.avail_out = outLeft > 0 ? outChunk : 1;
    rc = inflate(&zs, Z_NO_FLUSH);
    const uint64_t usedIn = inChunk - zs.avail_in;
    in += usedIn;
    inLeft -= usedIn;
    if (outLeft > 0) {
      const uint64_t produced = outChunk - zs.avail_out;
      out += produced;
      outLeft -= produced;
    } else if (zs.avail_out == 0) {
      rc = Z_DATA_ERROR;  // more data than values
    }
    // Z_BUF_ERROR only means that no progress was possible with the buffers given, so the loop
    // goes on with new ones while input remains.
    if (rc == Z_STREAM_END || (rc != Z_OK && rc != Z_BUF_ERROR)) break;
    if (rc == Z_BUF_ERROR && inLeft == 0) break;  // truncated stream
  }
  inflateEnd(&zs);
  // Both conditions count: a stream may end properly and still hold fewer values than promised.
  return rc == Z_STREAM_END && outLeft == 0;
}

// The caller sizes the image beforehand, and that size decides how many values the file must hold.
// Decoding goes to a temporary buffer, so a failure leaves the image untouched.
bool QvLaserShot::getNormal(Foundation::QvImageT<Foundation::QvGrayT<uint16_t>>& image) const {
  const uint64_t count = uint64_t(image.getWidth()) * image.getHeight();
  if (count == 0) return false;
  std::vector<uint16_t> values;
  try {
    values.resize(size_t(count));
  } catch (...) {
    return false;
  }
  if (!readCompressedU16File(getRangeImageStatus()->PanoManager.getNormalsImageFile(), values.data(), count))
    return false;
  // The raw copy below is valid only while a grey pixel is exactly one 16-bit value.
  static_assert(sizeof(Foundation::QvGrayT<uint16_t>) == sizeof(uint16_t));
  std::memcpy(static_cast<void*>(image.data()), values.data(), size_t(count) * 2);
  return true;
}

}  // namespace Korveth::Nexmora::Data
