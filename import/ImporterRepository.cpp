// The repository of the importer's shared state. Kept in a file of its own:
// it must not see the import library's headers (see makeEmptyRepository).
#include <memory>

#include "project/QvDataRepository.h"

namespace Korveth::Nexmora::ImportExport {

std::shared_ptr<Data::QvDataRepository> makeEmptyRepository() { return std::make_shared<Data::QvDataRepository>(); }

}  // namespace Korveth::Nexmora::ImportExport
