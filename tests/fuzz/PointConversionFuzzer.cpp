// Converts the input, taken as a LAS or LAZ file (LAZ when it carries the
// compression record), into a scan file, and checks what a conversion
// promises whatever its input: it ends with success or with the failure
// status, a success leaves exactly one scan file that the engine opens with
// the points the converter counted, a failure leaves none, and no working
// folder stays behind.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "importlibrary/FileReaderFactory.h"
#include "importlibrary/ImportStatusManager.h"
#include "importlibrary/LidarDataSourceProcessor.h"
#include "importlibrary/PointCloudConverter.h"
#include "platform/engine/scanfile/QvsReader.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace Korveth::Nexmora;
using namespace Korveth::Nexmora::ImportExport;

bool looksCompressed(const uint8_t* data, size_t size) {
  static const char kUser[] = "laszip encoded";
  for (size_t i = 0; i + sizeof kUser - 1 <= size && i < 4096; ++i)
    if (std::memcmp(data + i, kUser, sizeof kUser - 1) == 0) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    registerLasReaders(getFormatFactory());
    return true;
  }();
  (void)registered;
  const fs::path& root = qvfuzz::scratchFolder();
  const fs::path out = root / "out", tmp = root / "tmp";
  fs::create_directories(out);
  fs::create_directories(tmp);
  const fs::path input = qvfuzz::writeScratchFile(looksCompressed(data, size) ? "input.laz" : "input.las", data, size);

  ImportStatusManager statuses;
  PointCloudConverter converter(statuses);
  converter.setOutputDirectory(out.wstring());
  converter.setTempDirectory(tmp.wstring());
  ScanImportData entry;
  entry.scanName = L"fuzzed";
  entry.sourcePath = input.wstring();
  converter.addUnconvertedScan(entry);
  converter.start();

  const Foundation::QvCode status = statuses.getImportStatus(L"fuzzed");
  const fs::path scan = out / "fuzzed.qvs";
  if (converter.getTotalProgress() != 200) qvfuzz::fail("the converter did not finish");
  if (!fs::is_empty(tmp)) qvfuzz::fail("a working folder was left behind");
  if (status == Foundation::QV_SUCCESS) {
    Engine::QvsReader reader;
    if (reader.open(scan.wstring()) != Foundation::QV_SUCCESS) qvfuzz::fail("the scan file does not open");
    const auto importData = statuses.getImportData(L"fuzzed");
    if (!importData || reader.getPointCount() != importData->pointsKept) qvfuzz::fail("points lost on the way");
    reader.close();
  } else if (status != Foundation::QV_CONVERSION_FAILED) {
    qvfuzz::fail("an unexpected status");
  } else if (fs::exists(scan)) {
    qvfuzz::fail("a failed conversion left a scan file");
  }
  std::error_code ec;
  fs::remove(scan, ec);
  for (const auto& e : fs::directory_iterator(out, ec))
    if (e.path().extension() != ".qvs") qvfuzz::fail("a stray file in the output folder");
  return 0;
}
