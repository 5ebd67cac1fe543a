// qv-make-import-inputs: writes the scan files the import host program is
// shown on: a LAS file and a .pts text file of a generated terrain (Field.las, Quay.pts).
//   qv-make-import-inputs <folder> <las points> <text points>
// The folder is made when missing; the files are replaced.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "tools/SyntheticScanFiles.h"

namespace {

bool parseCount(std::string_view text, uint64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value > 0 && value <= UINT32_MAX;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t lasPoints = 0, textPoints = 0;
  if (argc != 4 || !parseCount(argv[2], lasPoints) || !parseCount(argv[3], textPoints)) {
    std::fprintf(stderr, "usage: qv-make-import-inputs <folder> <las points> <text points>\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (!qvtools::writeLas(folder / "Field.las", lasPoints) || !qvtools::writePts(folder / "Quay.pts", textPoints)) {
    std::fprintf(stderr, "qv-make-import-inputs: cannot write the inputs in %s\n", folder.c_str());
    return 1;
  }
  return 0;
}
