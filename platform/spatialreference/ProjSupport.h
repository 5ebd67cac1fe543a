#pragma once
// Internal helpers shared by the spatial-reference classes: PROJ contexts,
// owned PROJ objects, and the reading of a coordinate-system text.
#include <proj.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Korveth::Nexmora::Foundation::ProjSupport {

struct PjDeleter {
  void operator()(PJ* p) const noexcept { proj_destroy(p); }
};
using PjPtr = std::unique_ptr<PJ, PjDeleter>;

struct ContextDeleter {
  void operator()(PJ_CONTEXT* c) const noexcept { proj_context_destroy(c); }
};
using ContextPtr = std::unique_ptr<PJ_CONTEXT, ContextDeleter>;

// A fresh context: silent (bad input is answered by codes, not log lines) and
// never reaching the network for grids.
ContextPtr makeContext();
// The calling thread's own context, made on first use and destroyed with the
// thread; null only when PROJ could not allocate one.
PJ_CONTEXT* threadContext();

// The UTF-8 definition handed to PROJ for a coordinate-system text: trimmed;
// a PROJ string without "+type=crs" gets it (so "+proj=utm ..." means the
// CRS, not the bare projection). Empty when the text has none of the forms
// of a definition (see the source) or holds a NUL.
std::optional<std::string> definitionOf(std::wstring_view text);

// The CRS object of a text in `context`, or null when PROJ does not read the
// text as a CRS.
PjPtr createCrs(PJ_CONTEXT* context, std::wstring_view text);

}  // namespace Korveth::Nexmora::Foundation::ProjSupport
