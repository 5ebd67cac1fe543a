// Files an open project writes beside itself: copies of its scan files in
// the Support folder, and colour maps.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/common/QvBoundary.h"
#include "platform/common/QvUtf8.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/VoxelTreeRunTime.h"
#include "platform/filesystem/QvFileSystem.h"
#include "platform/imageio/QvPNGSaver.h"
#include "project/QvColorMapGenerator.h"
#include "project/QvProjectImpl.h"
#include "QvProject.h"

namespace Korveth::Nexmora::Data {

using Foundation::QvBox;
using Foundation::QvCode;
using Foundation::QvFileSystem;
using Foundation::QvString;

namespace {

using CopyPairs = std::vector<std::pair<std::wstring, std::wstring>>;

// Whether two files hold the same bytes.
bool sameBytes(const std::wstring& a, const std::wstring& b) {
  const int64_t size = QvFileSystem::fileSize(a);
  if (size < 0 || size != QvFileSystem::fileSize(b)) return false;
  std::ifstream fa(Foundation::toUtf8(a), std::ios::binary);
  std::ifstream fb(Foundation::toUtf8(b), std::ios::binary);
  if (!fa || !fb) return false;
  std::vector<char> ba(1 << 16), bb(1 << 16);
  while (fa && fb) {
    fa.read(ba.data(), std::streamsize(ba.size()));
    fb.read(bb.data(), std::streamsize(bb.size()));
    const std::streamsize n = fa.gcount();
    if (n != fb.gcount() || !std::equal(ba.begin(), ba.begin() + n, bb.begin())) return false;
    if (n == 0) break;
  }
  return fa.eof() && fb.eof();
}

// Whether `target` can stand for `source` (absent: nothing at `target`):
// nothing is at the target, or the source exists and the target is the same
// file or holds the same bytes.
bool targetFits(const std::wstring& source, bool sourceExists, const std::wstring& target) {
  if (!QvFileSystem::exists(target)) return true;
  if (!sourceExists) return false;
  return QvFileSystem::equivalent(source, target) || sameBytes(source, target);
}

// Puts `source` at `target`: nothing to do when the target is the same file
// or already holds its bytes; otherwise a copy, made writable. True when the
// target then holds the source's bytes.
bool placeCopy(const std::wstring& source, const std::wstring& target) {
  if (QvFileSystem::exists(target)) return true;  // same file or same bytes (targetFits)
  if (!QvFileSystem::copyFile(source, target, false)) return false;
  QvFileSystem::makeWritable(target);
  return true;
}

// Copies one scan file and its raster cache into `folder`. The copies keep
// the scan's file name unless a different file of that name (or a raster
// cache that is not the scan's) is in the way; then they are named
// "NAME (2).qvs" with "NAME (2).qvc", "NAME (3)" ..., so that no file is
// overwritten and no scan takes another's file. The (source, copy) pairs made
// are appended to `pairs`.
void copyScanInto(const std::wstring& scanFile, const std::wstring& folder, CopyPairs& pairs) {
  const std::wstring cache = QvFileSystem::replaceExtension(scanFile, L".qvc");
  const bool hasCache = QvFileSystem::isFile(cache);
  const std::wstring name = QvFileSystem::basename(scanFile);
  const std::wstring extension = QvFileSystem::extension(scanFile);
  constexpr int kMaxCandidates = 100000;
  for (int n = 1; n <= kMaxCandidates; ++n) {
    const std::wstring stem = n == 1 ? name : name + L" (" + std::to_wstring(n) + L")";
    const std::wstring scanTarget = QvFileSystem::combine(folder, stem + extension);
    const std::wstring cacheTarget = QvFileSystem::combine(folder, stem + L".qvc");
    if (!targetFits(scanFile, true, scanTarget) || !targetFits(cache, hasCache, cacheTarget)) continue;
    if (placeCopy(scanFile, scanTarget)) pairs.emplace_back(scanFile, scanTarget);
    if (hasCache && placeCopy(cache, cacheTarget)) pairs.emplace_back(cache, cacheTarget);
    return;
  }
}

// ceiling(numerator / denominator) for a denominator above 0, exact.
uint64_t ceilingRatio(unsigned __int128 numerator, uint64_t denominator) {
  const unsigned __int128 q = (numerator + denominator - 1) / denominator;
  return q > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max() : uint64_t(q);
}

// The pixels of `extent` units at 0.02 units per pixel, rounded up; 0 for an
// extent that is not a positive number.
uint64_t naturalPixels(double extent) {
  if (!(extent > 0.0)) return 0;
  const double pixels = std::ceil(extent / 0.02);
  if (!(pixels < 9.2e18)) return uint64_t(9.2e18);
  return uint64_t(pixels);
}

}  // namespace

QvCode QvProject::copyScansToProjectFolder() {
  return Foundation::qvBoundary([&]() -> QvCode {
    if (impl_->isReadOnly()) return Foundation::QV_READ_ONLY_TARGET;
    QvProjectData* state = impl_->state();
    Engine::PointCloudProject* project = impl_->engineProject();
    if (state == nullptr || project == nullptr) return Foundation::QV_FAILURE;

    QvString support;
    const QvCode found = getSupportFolder(impl_->projectPath, support);
    if (found != Foundation::QV_SUCCESS && found != Foundation::QV_NOT_A_DIRECTORY) return found;
    if (!QvFileSystem::canWriteDirectory(support.str())) return Foundation::QV_READ_ONLY_TARGET;
    if (found == Foundation::QV_NOT_A_DIRECTORY && !QvFileSystem::createDirectory(support.str(), true))
      return Foundation::QV_FAILURE;

    CopyPairs pairs;
    const int count = project->getScanCount();
    for (int i = 0; i < count; ++i) {
      const Engine::VoxelTreeRunTime* scan =
          size_t(i) < project->getAllScans().size() ? project->getAllScans()[size_t(i)] : nullptr;
      const std::wstring file = scan != nullptr ? scan->getFileName() : std::wstring();
      // The copies made so far stay.
      if (file.empty() || !QvFileSystem::isFile(file)) return Foundation::QV_FILE_NOT_FOUND;
      copyScanInto(file, support.str(), pairs);
    }

    if (QvDataRepository* repository = impl_->repository.get()) repository->relocateScanFiles(state, pairs);
    // Without a viewport the elements that need one are left out of the save.
    if (state->getActiveViewport() == nullptr) state->setViewElementsEnabled(false);
    state->setIsProjectDirty(true);
    // The save's own failures are not reported; memory running out is.
    if (save() == Foundation::QV_OUT_OF_MEMORY) return Foundation::QV_OUT_OF_MEMORY;
    return Foundation::QV_SUCCESS;
  });
}

QvCode QvProject::createMap(const QvString& basePath, const QvBox& box, uint64_t sizeA, uint64_t sizeB) {
  return Foundation::qvBoundary([&]() -> QvCode {
    QvProjectData* state = impl_->state();
    if (state == nullptr) return Foundation::QV_FAILURE;
    if (basePath.isEmpty()) return Foundation::QV_WRONG_FILE_TYPE;
    const QvBox area = box.isEmpty() ? state->getBoundingBox() : box;
    if (area.isEmpty()) return Foundation::QV_FAILURE;

    // The natural size, then the longer side scaled to S and the other in
    // proportion, rounded up. An area without extent along x or y has no map.
    const uint64_t w = naturalPixels(area.max.x - area.min.x);
    const uint64_t h = naturalPixels(area.max.y - area.min.y);
    if (w == 0 || h == 0) return Foundation::QV_FAILURE;
    const uint64_t s = (w > sizeA || h > sizeA) ? sizeB : sizeA;
    uint64_t x = s;
    uint64_t y = s;
    if (w <= h) x = ceilingRatio((unsigned __int128)w * s, h);
    else y = ceilingRatio((unsigned __int128)h * s, w);
    // A side that rounds to no pixel still gets one.
    x = std::max<uint64_t>(x, 1);
    y = std::max<uint64_t>(y, 1);
    if (x > std::numeric_limits<uint32_t>::max() || y > std::numeric_limits<uint32_t>::max())
      return Foundation::QV_FAILURE;

    // No memory for an image of that size ends at the boundary with 105.
    QvColorMapGenerator generator(state);
    QvMapGenerator& maps = generator;
    const Foundation::QvImage image = maps.generateImage(area, uint32_t(x), uint32_t(y));
    if (image.isEmpty()) return Foundation::QV_FAILURE;
    // A failed save is not reported.
    ImageIO::QvPNGSaver(6).Save(image, QvString(basePath.str() + L".png"));
    return Foundation::QV_SUCCESS;
  });
}

}  // namespace Korveth::Nexmora::Data
