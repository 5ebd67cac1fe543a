#pragma once
// The entry points of an import plug-in: a shared object (".so") in a plug-in
// folder that defines these four C functions with default visibility.
//
//   uint32_t kvthqv_import_plugin_api_version(void);
//     KVTHQV_IMPORT_PLUGIN_API_VERSION of the header the plug-in was built
//     with; a plug-in of another version is not used.
//   const char* const* kvthqv_import_plugin_extensions(void);
//     The extensions the plug-in reads: a null-terminated array of UTF-8
//     texts ".ext" (compared without regard to case). Entries that are not
//     a dot followed by 1 to 15 letters, digits, '_' or '-', and the
//     library's own ".qvs", ".qvc" and ".qvp", are ignored; only the first
//     64 entries are read. The texts must live as long as the plug-in.
//   IQvImportPluginFileParser* kvthqv_import_plugin_create_parser(void);
//     A new parser, or null.
//   void kvthqv_import_plugin_destroy_parser(IQvImportPluginFileParser*);
//     Destroys a parser made by the plug-in's create function.
//
// None of them may let an exception out. A plug-in, once loaded, stays loaded
// for the life of the process, so that no parser outlives its code.
#include <cstdint>

#include "importlibrary/IQvImportPluginFileParser.h"

#define KVTHQV_IMPORT_PLUGIN_API_VERSION 1u
#define KVTHQV_IMPORT_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace Korveth::Nexmora::ImportExport::plugin_api {

using ApiVersionFunction = uint32_t (*)();
using ExtensionsFunction = const char* const* (*)();
using CreateParserFunction = IQvImportPluginFileParser* (*)();
using DestroyParserFunction = void (*)(IQvImportPluginFileParser*);

inline constexpr const char* kApiVersionSymbol = "kvthqv_import_plugin_api_version";
inline constexpr const char* kExtensionsSymbol = "kvthqv_import_plugin_extensions";
inline constexpr const char* kCreateParserSymbol = "kvthqv_import_plugin_create_parser";
inline constexpr const char* kDestroyParserSymbol = "kvthqv_import_plugin_destroy_parser";

}  // namespace Korveth::Nexmora::ImportExport::plugin_api
