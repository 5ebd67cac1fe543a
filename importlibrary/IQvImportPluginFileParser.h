#pragma once
// IQvImportPluginFileParser: what an import plug-in gives for one point file
// of a format the library has no reader of: it opens the file, tells how many
// scans the file holds and what each is (a name, a point count, the text of
// its coordinate system), and closes the file.
//
// A parser is made and destroyed by its plug-in's entry points
// (ImportPluginApi.h); it is used by one thread at a time. Plug-ins are
// loaded into the process and share its C++ runtime: a plug-in must be built
// with the same compiler runtime (libstdc++, its C++11 string ABI) as the
// library, which the interface version alone cannot tell.
#include <cstdint>
#include <string>

namespace Korveth::Nexmora::ImportExport {

// One scan of a file as its plug-in describes it.
struct QvImportPluginScanInfo {
  std::wstring name;              // may be empty; never trusted as a file name
  uint64_t pointCount = 0;        // as the file announces it
  std::wstring coordinateSystem;  // WKT or an authority code; empty when unknown
};

// Plug-ins implement it from this header; the library only calls through
// it (no type information crosses the boundary), so the library does not
// export it.
class IQvImportPluginFileParser {
 public:
  // Opens the file (closing one that was open); false when it cannot be read.
  virtual bool openFile(const std::wstring& path) = 0;
  // Closes the open file; nothing happens when none is open.
  virtual void closeFile() = 0;
  // Scans of the open file; 0 when none is open.
  virtual uint32_t getScanCount() const = 0;
  // Fills `info` with scan `index` of the open file; false past the end or
  // when none is open (`info` is then left alone).
  virtual bool getScanInfo(uint32_t index, QvImportPluginScanInfo& info) const = 0;

 protected:
  // A parser is destroyed by the plug-in that made it, never through this interface.
  ~IQvImportPluginFileParser() = default;
};

}  // namespace Korveth::Nexmora::ImportExport
