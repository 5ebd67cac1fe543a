/*
 * Tells what a file holds before it is imported: the scan name it gives, whether its points are
 * structured, and the names of its scans. E57 files are opened natively when that is switched on;
 * otherwise a plug-in parser lists the scans, while structure is looked for only in ".qvs" files.
 * Scan names pass through sanitizeScanName before the manager's map keeps them, under the
 * canonical path of their file.
 */
#include "importlibrary/ImportUtils.h"

#include <cstdint>
#include <memory>

#include "importlibrary/E57DataSource.h"
#include "importlibrary/ImportCodecUtils.h"
#include "platform/config/QvImportSupportConfig.h"
#include "platform/e57/E57Reader.h"
#include "platform/engine/VoxelTreeRunTime.h"
#include "platform/filesystem/QvFileSystem.h"

namespace Korveth::Nexmora::ImportExport {

using Foundation::QvFileSystem;

namespace {

// The longest UTF-8 form of a scan name: with ".qvs" it fills a file name
// component of 255 bytes.
constexpr size_t kMaxScanNameBytes = 255 - 4;

bool isUnsafeCharacter(wchar_t c) {
  // Widened to a signed type so that a negative wchar_t falls under the first test and is replaced
  // too.
  const int64_t v = int64_t(c);
  if (v < 0x20 || v == 0x7F || (v >= 0x80 && v < 0xA0)) return true;  // NUL and control characters
  if (v >= 0xD800 && v <= 0xDFFF) return true;                        // surrogates
  if (v > 0x10FFFF) return true;
  return c == L'/' || c == L'\\';
}

size_t utf8Length(wchar_t c) {
  const uint32_t v = uint32_t(c);
  return v < 0x80 ? 1 : v < 0x800 ? 2 : v < 0x10000 ? 3 : 4;
}

std::wstring fileKey(const std::wstring& path) { return QvFileSystem::canonical(path); }

}  // namespace

std::wstring ImportUtils::sanitizeScanName(const std::wstring& name) {
  std::wstring out;
  out.reserve(name.size());
  size_t bytes = 0;
  for (wchar_t c : name) {
    if (isUnsafeCharacter(c)) c = L'_';
    bytes += utf8Length(c);
    // Replacement comes first, so a bad character counts as the one byte of '_'. With 2-byte
    // characters 125 fit (250 bytes); the next would make 252, over the limit of 251, and ends the
    // name.
    if (bytes > kMaxScanNameBytes) break;
    out.push_back(c);
  }
  if (out.empty() || out == L"." || out == L"..") out = L"_";
  return out;
}

std::wstring ImportUtils::getSupportedBasename(const std::wstring& path) {
  // Without this test sanitizeScanName would turn the empty name into "_" and a path without a
  // last component would seem to name a scan.
  if (QvFileSystem::filename(path).empty()) return {};
  return sanitizeScanName(QvFileSystem::basename(path));
}

namespace {

// Whether native E57 reading takes the file and it opens as E57.
std::unique_ptr<E57::E57Reader> openNativeE57(const std::wstring& path) {
  // Null stands both for a file not tried and for one that failed to open; callers then go on to
  // their other ways of reading.
  if (QvFileSystem::lowercaseExtension(path) != L".e57" || !Config::QvImportSupportConfig::isE57NativeSupportEnabled())
    return nullptr;
  E57::E57Status status = E57::E57Status::Ok;
  return E57::E57Reader::open(path, status);
}

}  // namespace

bool ImportUtils::isStructuredData(const std::wstring& path) {
  if (const std::unique_ptr<E57::E57Reader> e57 = openNativeE57(path)) {
    for (const E57::E57ScanInfo& scan : e57->getScans()) {
      // One gridded scan is enough, so a file mixing gridded and other scans answers true.
      if (scan.isGridded()) return true;
    }
    return false;
  }
  if (QvFileSystem::lowercaseExtension(path) != L".qvs") return false;
  return Engine::VoxelTreeRunTime::isStructuredScan(path) == Foundation::QV_SUCCESS;
}

bool ImportUtils::isStructuredData(const std::wstring& name, const std::wstring& path) {
  // An E57 file answers for the scan of that name; a scan file holds one scan.
  if (const std::unique_ptr<E57::E57Reader> e57 = openNativeE57(path)) {
    const int scan = findE57Scan(path, *e57, name);
    // The sign is tested before the cast, so an index below zero answers false and never reaches
    // the list.
    return scan >= 0 && e57->getScans()[size_t(scan)].isGridded();
  }
  return isStructuredData(path);
}

ImportFileManager& ImportUtils::getImportFileManager() {
  static ImportFileManager* manager = new ImportFileManager;
  return *manager;
}

bool ImportFileManager::isSubScanParentFile(const std::wstring& path) const {
  // The key is made before locking, so the path work does not hold up other threads.
  const std::wstring key = fileKey(path);
  std::lock_guard<std::mutex> lock(mutex_);
  return subScans_.count(key) != 0;
}

std::vector<std::wstring> ImportFileManager::getSubScans(const std::wstring& path) const {
  const std::wstring key = fileKey(path);
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = subScans_.find(key);
  return it == subScans_.end() ? std::vector<std::wstring>() : it->second;
}

bool ImportFileManager::addSubScans(const std::wstring& path) {
  if (const std::unique_ptr<E57::E57Reader> e57 = openNativeE57(path)) {
    if (e57->getScans().size() < 2) return false;
    // The overload cleans the names and takes the mutex itself, so it must be called without the
    // lock.
    addSubScans(path, e57ScanNames(path, *e57));
    return true;
  }
  const std::shared_ptr<IQvImportPluginFileParser> parser = ImportCodecUtils::getExternalParser(path);
  if (!parser || !parser->openFile(path)) return false;
  std::vector<std::wstring> names;
  const uint32_t count = parser->getScanCount();
  if (count > 1) {
    const std::wstring base = ImportUtils::getSupportedBasename(path);
    for (uint32_t i = 0; i < count; ++i) {
      QvImportPluginScanInfo info;
      // The first scan without info ends the list. With 3 scans and a failure at index 1, one name
      // is left and nothing is recorded.
      if (!parser->getScanInfo(i, info)) break;
      // The number is the scan's position, not a count of unnamed ones: if only the second scan of
      // "Site A.las" is unnamed, it becomes "Site A-2".
      names.push_back(info.name.empty() ? base + L"-" + std::to_wstring(i + 1) : info.name);
    }
  }
  parser->closeFile();
  if (names.size() < 2) return false;
  addSubScans(path, names);
  return true;
}

void ImportFileManager::addSubScans(const std::wstring& path, const std::vector<std::wstring>& names) {
  std::vector<std::wstring> clean;
  clean.reserve(names.size());
  for (const std::wstring& name : names) clean.push_back(ImportUtils::sanitizeScanName(name));
  const std::wstring key = fileKey(path);
  std::lock_guard<std::mutex> lock(mutex_);
  // Cleaning neither drops a name nor empties one, so this is true only when the caller gave no
  // names.
  if (clean.empty()) subScans_.erase(key);
  else subScans_[key] = std::move(clean);
}

void ImportFileManager::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  subScans_.clear();
}

}  // namespace Korveth::Nexmora::ImportExport
