// The shared library's own translation unit: the folder libraries are linked in
// whole, and this file carries the library's version query.
#include "KvthQvExport.h"
#include "platform/common/QvVersion.h"

extern "C" KVTHQV_API const char* KvthQvProjectIOVersion() { return Korveth::Nexmora::Foundation::kLibraryVersionText; }
