#include "importlibrary/ImportUtils.h"

#include <cstdint>
#include <memory>

#include "importlibrary/ImportCodecUtils.h"
#include "platform/engine/VoxelTreeRunTime.h"
#include "platform/filesystem/QvFileSystem.h"

namespace Korveth::Nexmora::ImportExport {

using Foundation::QvFileSystem;

namespace {

// The longest UTF-8 form of a scan name: with ".qvs" it fills a file name
// component of 255 bytes.
constexpr size_t kMaxScanNameBytes = 255 - 4;

bool isUnsafeCharacter(wchar_t c) {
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
    if (bytes > kMaxScanNameBytes) break;
    out.push_back(c);
  }
  if (out.empty() || out == L"." || out == L"..") out = L"_";
  return out;
}

std::wstring ImportUtils::getSupportedBasename(const std::wstring& path) {
  if (QvFileSystem::filename(path).empty()) return {};
  return sanitizeScanName(QvFileSystem::basename(path));
}

bool ImportUtils::isStructuredData(const std::wstring& path) {
  if (QvFileSystem::lowercaseExtension(path) != L".qvs") return false;
  return Engine::VoxelTreeRunTime::isStructuredScan(path) == Foundation::QV_SUCCESS;
}

bool ImportUtils::isStructuredData(const std::wstring& /*name*/, const std::wstring& path) {
  // A scan file holds one scan; no reader of a file of several scans tells
  // structure per scan yet.
  return isStructuredData(path);
}

ImportFileManager& ImportUtils::getImportFileManager() {
  static ImportFileManager* manager = new ImportFileManager;
  return *manager;
}

bool ImportFileManager::isSubScanParentFile(const std::wstring& path) const {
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
  const std::shared_ptr<IQvImportPluginFileParser> parser = ImportCodecUtils::getExternalParser(path);
  if (!parser || !parser->openFile(path)) return false;
  std::vector<std::wstring> names;
  const uint32_t count = parser->getScanCount();
  if (count > 1) {
    const std::wstring base = ImportUtils::getSupportedBasename(path);
    for (uint32_t i = 0; i < count; ++i) {
      QvImportPluginScanInfo info;
      if (!parser->getScanInfo(i, info)) break;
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
  if (clean.empty()) subScans_.erase(key);
  else subScans_[key] = std::move(clean);
}

void ImportFileManager::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  subScans_.clear();
}

}  // namespace Korveth::Nexmora::ImportExport
