// A host program built against the shared library alone: it implements the
// path-resolver interface and calls the load utility, so both must be usable
// from outside the library. Exits 0 when every call answers as documented.
#include <cstdio>

#include "IQvProjectFilePathResolver.h"
#include "QvProjectLoadUtility.h"

using namespace Korveth::Nexmora;

namespace {

class HostResolver final : public Data::IQvProjectFilePathResolver {
 public:
  Foundation::QvCode resolveFilePath(const wchar_t*, const wchar_t*, const wchar_t*&) override {
    return Foundation::QV_CANCELLED;
  }
};

}  // namespace

int main() {
  HostResolver resolver;
  Data::QvProjectData* project = nullptr;
  Foundation::QvCode code = Foundation::QV_SUCCESS;
  int failures = 0;
  if (Data::QvProjectLoadUtility::loadPointCloudWorld(L"/nonexistent/cloud.txt", project, code, &resolver, false,
                                                      false) ||
      code != Foundation::QV_FAILURE || project != nullptr) {
    std::puts("loadPointCloudWorld accepted another extension");
    ++failures;
  }
  const wchar_t* found = nullptr;
  if (Data::QvProjectLoadUtility::resolveScanPath(nullptr, L"/nonexistent/scan.qvs", found) !=
          Foundation::QV_FILE_NOT_FOUND ||
      found != nullptr) {
    std::puts("resolveScanPath found a file that does not exist");
    ++failures;
  }
  if (Data::QvProjectLoadUtility::resolveScanPaths(nullptr, &resolver) != Foundation::QV_SUCCESS) {
    std::puts("resolveScanPaths failed without a snapshot");
    ++failures;
  }
  return failures == 0 ? 0 : 1;
}
