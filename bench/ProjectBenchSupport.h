#pragma once
// What the project benchmarks share: failing with a message, timing a body,
// scans from the export writer, and a package saved by the drivers whose
// document is then edited as text and packed again.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "package/ProjectPackage.h"
#include "platform/export/QvSExporter.h"
#include "platform/io/ZipArchive.h"
#include "project/QvDataRepository.h"
#include "project/QvProjectData.h"

namespace projectbench {

namespace fs = std::filesystem;
using namespace Korveth::Nexmora;

// The program's name in failure messages; set by main.
inline const char* programName = "bench";

[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", programName, what.c_str());
  std::exit(2);
}

inline std::wstring w(const fs::path& p) { return p.wstring(); }

inline double seconds(const std::function<void()>& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A scan of `points` points on a grid `step` apart, `rowLength` to a row,
// shifted by 10 x `index` along x, with intensities.
inline void writeScan(const fs::path& path, int index, int points, int rowLength, double step) {
  ImportExport::QvSExporter<ImportExport::ExtendedOctreeImportPoint> exporter{w(path)};
  exporter.setHasIntensity(true);
  for (int i = 0; i < points; ++i) {
    ImportExport::ExtendedOctreeImportPoint p;
    p.x = index * 10.0 + (i % rowLength) * step;
    p.y = (i / rowLength) * step;
    p.z = (i % 7) * 0.05;
    p.intensity = float(i % 255);
    if (!exporter.writePoint(p)) fail("scan point not written");
  }
  if (!exporter.writeOutQVS()) fail("scan not written");
}

// Saves the state and repository by the drivers into work/first.qvp, lets
// `edit` change the document's XML text, and packs work/`name` from the
// edited document and the preview. The first package is removed.
inline fs::path saveAndEdit(Data::QvProjectData& state, Data::QvDataRepository& repository, const fs::path& work,
                            const std::string& name, const std::function<void(std::string&)>& edit) {
  using namespace Data;
  const fs::path first = work / "first.qvp";
  QvProjectInfoMgr snapshot(&state, w(first));
  repository.impl().projectPath = Foundation::QvString(w(first));
  ProjectPackage* package = makeProjectPackage(w(first));
  state.setIsProjectDirty(true);
  if (!repository.saveProjectFiles(package, snapshot, Foundation::QvString())) fail("project not saved");
  closeProjectPackage(*package);
  deleteProjectPackage(package);

  const fs::path unpacked = work / "unpacked";
  fs::create_directories(unpacked);
  if (!extractZipArchive(w(first), w(unpacked))) fail("package not unpacked");
  fs::path xml, jpg;
  for (const auto& entry : fs::directory_iterator(unpacked))
    (entry.path().extension() == ".xml" ? xml : jpg) = entry.path();
  std::ifstream in(xml, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  edit(text);
  std::ofstream(xml, std::ios::binary | std::ios::trunc) << text;

  const fs::path project = work / name;
  if (!zipFileIntoArchive(w(project), w(xml), false) || (!jpg.empty() && !zipFileIntoArchive(w(project), w(jpg), true)))
    fail("package not packed");
  fs::remove_all(unpacked);
  fs::remove(first);
  return project;
}

}  // namespace projectbench
