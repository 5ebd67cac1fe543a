#pragma once
// How many threads the import library's parallel steps use: the cores this
// process may run on (its CPU affinity), at least 1.
namespace Korveth::Nexmora::ImportExport {

unsigned importThreadCount() noexcept;

}  // namespace Korveth::Nexmora::ImportExport
