// qv-make-imported-sample: makes a LAS file and a .pts text file of a
// generated terrain, converts both with the import library into scan files
// and assembles them into a project, the sample an import is shown on.
//   qv-make-imported-sample <project.qvp>
// The sources go to <folder>/import-sources/, the scans to
// "<folder>/<name> Support/". An existing project of that name, its Support
// folder and the sources are replaced.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "importlibrary/FileReaderFactory.h"
#include "importlibrary/ImportStatusManager.h"
#include "importlibrary/LidarDataSourceProcessor.h"
#include "importlibrary/PointCloudConverter.h"
#include "importlibrary/ProjectAssembly.h"
#include "platform/filesystem/QvFileSystem.h"
#include "tools/SyntheticScanFiles.h"

namespace fs = std::filesystem;
using namespace Korveth::Nexmora;
using namespace Korveth::Nexmora::ImportExport;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qv-make-imported-sample <project.qvp>\n");
    return 2;
  }
  const fs::path project = fs::absolute(argv[1]);
  const fs::path folder = project.parent_path();
  const fs::path sources = folder / "import-sources";
  const fs::path support = folder / (project.stem().string() + " Support");
  std::error_code ec;
  fs::remove(project, ec);
  fs::remove_all(support, ec);
  fs::remove_all(sources, ec);
  fs::create_directories(sources);
  fs::create_directories(support);
  const fs::path las = sources / "Terrain.las", pts = sources / "Terrain.pts";
  if (!qvtools::writeLas(las, 60000) || !qvtools::writePts(pts, 30000)) {
    std::fprintf(stderr, "qv-make-imported-sample: cannot write the sources in %s\n", sources.c_str());
    return 1;
  }

  registerLasReaders(getFormatFactory());
  ImportStatusManager statuses;
  PointCloudConverter converter(statuses);
  converter.setOutputDirectory(support.wstring());
  const std::wstring temp = Foundation::QvFileSystem::createTempDirectory(L"Korveth/ORVANE");
  converter.setTempDirectory(temp);
  const struct {
    std::wstring name;
    fs::path source;
  } scans[] = {{L"Terrain LAS", las}, {L"Terrain text", pts}};
  for (const auto& s : scans) {
    ScanImportData e;
    e.scanName = s.name;
    e.sourcePath = s.source.wstring();
    e.settings.text.headerLines = 1;
    e.settings.text.columnKinds = {TEXT_COLUMN_X, TEXT_COLUMN_Y, TEXT_COLUMN_Z, TEXT_COLUMN_INTENSITY,
                                   TEXT_COLUMN_R, TEXT_COLUMN_G, TEXT_COLUMN_B};
    converter.addUnconvertedScan(e);
  }
  converter.start();
  if (!temp.empty()) Foundation::QvFileSystem::removeAll(temp);
  std::vector<std::wstring> files;
  for (int i = 0; i < int(std::size(scans)); ++i) {
    const auto made = converter.getConvertedFilesByScanIndex(i);
    if (made.empty()) {
      std::fprintf(stderr, "qv-make-imported-sample: converting %s failed (%d)\n", scans[i].source.c_str(),
                   int(statuses.getImportStatus(scans[i].name)));
      return 1;
    }
    files.insert(files.end(), made.begin(), made.end());
  }
  const Foundation::QvCode code = assembleProjectFile(files, project.wstring());
  if (code != Foundation::QV_SUCCESS) {
    std::fprintf(stderr, "qv-make-imported-sample: assembling %s failed (%d)\n", project.c_str(), int(code));
    return 1;
  }
  std::printf("wrote %s with %zu scans\n", project.c_str(), files.size());
  return 0;
}
