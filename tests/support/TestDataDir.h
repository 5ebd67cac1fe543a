#pragma once
// Where the sample files made by other tools are, for the tests and the
// benchmarks alike: where the variable QV_TESTDATA_DIR points, else the
// folder beside the source tree that the build names (QV_TESTDATA_DIR).
#include <cstdlib>
#include <filesystem>

namespace qvtest {

inline std::filesystem::path testDataDir() {
  if (const char* dir = std::getenv("QV_TESTDATA_DIR"); dir != nullptr && *dir != '\0')
    return std::filesystem::path(dir);
  return std::filesystem::path(QV_TESTDATA_DIR);
}

}  // namespace qvtest
