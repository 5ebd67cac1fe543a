#include "importlibrary/FileReaderFactory.h"

namespace Korveth::Nexmora::ImportExport {

// Registers the text reader for ".pts", ".xyz" and ".txt" (the text reader
// replaces this stand-in).
void registerTextReaders(FileReaderFactory& /*factory*/) {}

}  // namespace Korveth::Nexmora::ImportExport
