// An import plug-in for the tests, reading ".kvpts" files: a first line
// "KVPTS", then one line per scan, "name|point count|coordinate system".
//
// Built in several variants (TEST_PLUGIN_VARIANT):
//   0 the plug-in as it should be;
//   1 no entry points at all;
//   2 the entry points of another interface version;
//   3 a second plug-in naming ".KVPTS" again, the library's ".qvs", a text
//     that is no extension and its own ".kvalt".
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "importlibrary/ImportPluginApi.h"

namespace {

using Korveth::Nexmora::ImportExport::IQvImportPluginFileParser;
using Korveth::Nexmora::ImportExport::QvImportPluginScanInfo;

std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

class TestPointParser final : public IQvImportPluginFileParser {
 public:
  bool openFile(const std::wstring& path) override {
    closeFile();
    std::ifstream in(std::string(path.begin(), path.end()));
    std::string line;
    if (!std::getline(in, line) || line != "KVPTS") return false;
    while (std::getline(in, line)) {
      const size_t a = line.find('|');
      const size_t b = a == std::string::npos ? a : line.find('|', a + 1);
      if (b == std::string::npos) return false;
      QvImportPluginScanInfo info;
      info.name = widen(line.substr(0, a));
      info.pointCount = std::strtoull(line.substr(a + 1, b - a - 1).c_str(), nullptr, 10);
      info.coordinateSystem = widen(line.substr(b + 1));
      scans_.push_back(info);
    }
    open_ = true;
    return true;
  }
  void closeFile() override {
    scans_.clear();
    open_ = false;
  }
  uint32_t getScanCount() const override { return open_ ? uint32_t(scans_.size()) : 0; }
  bool getScanInfo(uint32_t index, QvImportPluginScanInfo& info) const override {
    if (!open_ || index >= scans_.size()) return false;
    info = scans_[index];
    return true;
  }

 private:
  bool open_ = false;
  std::vector<QvImportPluginScanInfo> scans_;
};

}  // namespace

#if TEST_PLUGIN_VARIANT != 1
KVTHQV_IMPORT_PLUGIN_EXPORT uint32_t kvthqv_import_plugin_api_version() {
  return TEST_PLUGIN_VARIANT == 2 ? KVTHQV_IMPORT_PLUGIN_API_VERSION + 1 : KVTHQV_IMPORT_PLUGIN_API_VERSION;
}

KVTHQV_IMPORT_PLUGIN_EXPORT const char* const* kvthqv_import_plugin_extensions() {
#if TEST_PLUGIN_VARIANT == 3
  static const char* const extensions[] = {".KVPTS", ".qvs", "kvx", ".a/b", ".kvalt", nullptr};
#else
  static const char* const extensions[] = {".KvPts", nullptr};
#endif
  return extensions;
}

KVTHQV_IMPORT_PLUGIN_EXPORT IQvImportPluginFileParser* kvthqv_import_plugin_create_parser() {
  return new (std::nothrow) TestPointParser;
}

KVTHQV_IMPORT_PLUGIN_EXPORT void kvthqv_import_plugin_destroy_parser(IQvImportPluginFileParser* parser) {
  delete static_cast<TestPointParser*>(parser);
}
#else
// A shared object with code but none of the entry points.
extern "C" __attribute__((visibility("default"))) int test_point_plugin_nothing() { return 0; }
#endif
