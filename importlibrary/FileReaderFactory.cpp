/*
 * Maps extensions to processor factories behind one mutex. Registration stores the key as given
 * while path lookups lower-case theirs, so readers must register in lower case with the dot.
 */
#include "importlibrary/FileReaderFactory.h"

#include "platform/filesystem/QvFileSystem.h"

namespace Korveth::Nexmora::ImportExport {

void registerTextReaders(FileReaderFactory& factory);

bool FileReaderFactory::registerReader(const std::wstring& extension, ProcessorFactory factory, Predicate predicate) {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.try_emplace(extension, Entry{std::move(factory), std::move(predicate)}).second;
}

bool FileReaderFactory::hasReader(const std::wstring& extension) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.count(extension) != 0;
}

bool FileReaderFactory::hasReaderForPath(const std::wstring& path) const {
  return hasReader(Foundation::QvFileSystem::lowercaseExtension(path));
}

std::unique_ptr<PointCloudProcessor> FileReaderFactory::createProcessor(const std::wstring& path,
                                                                        DataSourceSlot& source,
                                                                        const ScanImportData& data,
                                                                        const std::wstring& secondPath) const {
  // The function is copied under the lock and called after its release: building a processor may
  // open files, which should not hold up other lookups, and a factory that calls back into this
  // object would otherwise deadlock.
  ProcessorFactory factory;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = entries_.find(Foundation::QvFileSystem::lowercaseExtension(path));
    if (it == entries_.end()) return nullptr;
    factory = it->second.factory;
  }
  return factory ? factory(path, source, data, secondPath) : nullptr;
}

std::vector<std::wstring> FileReaderFactory::getExtensions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::wstring> out;
  for (const auto& [ext, entry] : entries_) out.push_back(ext);
  return out;
}

FileReaderFactory& getFormatFactory() {
  // A local static is initialised once even when threads race here, so the text readers hold their
  // extensions before any caller can register. The object is never deleted and stays usable while
  // other statics are destroyed at exit.
  static FileReaderFactory* factory = [] {
    auto* f = new FileReaderFactory;
    registerTextReaders(*f);
    return f;
  }();
  return *factory;
}

}  // namespace Korveth::Nexmora::ImportExport
