#include "importlibrary/DataSourceProcessor.h"
#include "importlibrary/FileReaderFactory.h"
#include "importlibrary/TextDataSource.h"

namespace Korveth::Nexmora::ImportExport {

// Registers the text reader for ".pts", ".xyz" and ".txt": a TextDataSource
// on the scan's source path (the path argument when the scan names none),
// read as its text settings say, into basic import points (text files carry
// no timestamps). The predicate tells whether a file is text the reader can
// open (not UTF-16, no NUL bytes in its head).
void registerTextReaders(FileReaderFactory& factory) {
  const FileReaderFactory::ProcessorFactory make =
      [](const std::wstring& path, FileReaderFactory::DataSourceSlot& slot, const ScanImportData& data,
         const std::wstring& /*secondPath*/) -> std::unique_ptr<PointCloudProcessor> {
    const std::wstring& source = data.sourcePath.empty() ? path : data.sourcePath;
    slot = std::make_unique<TextDataSource>(source, data.settings.text);
    auto processor = std::make_unique<DataSourceProcessor<BasicOctreeImportPoint>>(slot.get(), source, 0);
    processor->setInput(data);
    return processor;
  };
  const FileReaderFactory::Predicate readable = [](const std::wstring& path) {
    return TextDataSource::isReadableTextFile(path);
  };
  for (const wchar_t* extension : {L".pts", L".xyz", L".txt"}) factory.registerReader(extension, make, readable);
}

}  // namespace Korveth::Nexmora::ImportExport
