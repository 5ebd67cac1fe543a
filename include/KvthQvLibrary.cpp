// The shared library's own translation unit: the folder libraries are linked in
// whole, and this file carries the library's version query.
#include "KvthQvExport.h"

extern "C" KVTHQV_API const char* KvthQvProjectIOVersion() { return "1.6.0"; }
