#pragma once
// E57PointCloudProcessor: the reader of E57 files (ASTM E2807).
//
// getMaxRange answers the largest distance from its scanner of any point of
// the file's scans, in metres. The library has no E57 reader yet, so it
// answers 0 for every file: the caller's default range limit then applies.
#include <string>

namespace Korveth::Nexmora::ImportExport {

class E57PointCloudProcessor {
 public:
  static double getMaxRange(const std::wstring& path);
};

}  // namespace Korveth::Nexmora::ImportExport
