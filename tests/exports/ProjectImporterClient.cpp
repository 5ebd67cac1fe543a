// A host program built against the shared library alone that drives the
// project importer: a refusal reaches its completion callback on the calling
// thread, and the failed load of an existing target is caught as the
// standard exception it is; a scan, a project of scans and a project of
// points are made from the host's points, and a child project of one of
// them. Exits 0 when every call answers as documented.
// usage: export_project_importer_client SCRATCH_FOLDER
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "QvPointBuffer.h"
#include "QvProject.h"
#include "QvProjectImporter.h"

using namespace Korveth::Nexmora;

namespace {

// Drives the project importer through a refused import, a target that fails to load, and the
// making of scans and projects from generated points. Later steps use the files of earlier ones:
// the scan goes into a project, and the points project becomes the parent of the child project.
// The callback records its call in these plain globals; main resets the counter before each case
// that checks it, and reads them once the import has returned or been waited for.
int calls = 0;
Foundation::QvCode lastCode = Foundation::QV_SUCCESS;
std::thread::id callbackThread;

void onCompletion(Foundation::QvCode code, const Foundation::QvBuffer<Data::QvScanImportStatus>&) {
  ++calls;
  lastCode = code;
  callbackThread = std::this_thread::get_id();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string scratch = argv[1];
  int failures = 0;
  Foundation::QvBuffer<Foundation::QvString> files;
  files.append(Foundation::QvString((scratch + "/missing.pts").c_str()));
  {
    Data::QvProjectImporter importer(Foundation::QvString((scratch + "/fresh").c_str()));
    importer.importFiles(files, Data::QvImportFilesSettings(), nullptr, &onCompletion);
    // Read directly after importFiles with no wait, so the refusal has to be reported before that
    // call returns, and on this thread.
    if (calls != 1 || lastCode != Foundation::QV_NOTHING_TO_IMPORT || callbackThread != std::this_thread::get_id()) {
      std::printf("a missing input gave %d calls with code %d\n", calls, int(lastCode));
      ++failures;
    }
    // Waiting and cancelling after a refused import must both return although no import is
    // running.
    importer.waitTillFinished();
    importer.cancel();
  }
  const std::string target = scratch + "/broken.qvp";
  // The temporary stream closes at the end of this statement, so the content is on disk before the
  // importer opens the file.
  std::ofstream(target) << "not a project package";
  calls = 0;
  try {
    Data::QvProjectImporter importer(Foundation::QvString(target.c_str()));
    importer.importFiles(files, Data::QvImportFilesSettings(), nullptr, &onCompletion);
    std::puts("an existing target that does not load raised nothing");
    ++failures;
  } catch (const std::runtime_error& error) {
    // This failure arrives as an exception and not through the callback, so the call count must
    // still be 0.
    if (std::string(error.what()) != "Could Not Load Project" || calls != 0) {
      std::printf("the failed load raised \"%s\" after %d calls\n", error.what(), calls);
      ++failures;
    }
  }

  // Scans and projects from the host's points, in a folder of this run.
  std::string runTemplate = scratch + "/made-XXXXXX";
  // mkdtemp replaces the X characters in place and creates the folder, hence the writable buffer.
  // The scratch folder must already exist.
  if (::mkdtemp(runTemplate.data()) == nullptr) return 2;
  const std::string run = runTemplate;
  Data::QvPointBuffer points(1000);
  std::vector<double> xyz;
  // x grows steadily while y and z repeat every 37 and 5 points. Point 38 is (0.38, 0.02, 0.3),
  // since 38 % 37 is 1 and 38 % 5 is 3.
  for (int i = 0; i < 1000; ++i) xyz.insert(xyz.end(), {i * 0.01, (i % 37) * 0.02, (i % 5) * 0.1});
  points.setPositions(std::move(xyz));
  Data::QvImportPointCloudSettings settings;
  // This name returns below as the file name Host.qvs and, in lower case, as the scan chosen for
  // the child project.
  settings.scanName = Foundation::QvString("Host");
  // Prints and counts a wrong answer but lets the run go on, so one run can report several
  // failures.
  const auto expect = [&](const char* what, Foundation::QvCode code, Foundation::QvCode wanted) {
    if (code == wanted) return;
    std::printf("%s answered %d, not %d\n", what, int(code), int(wanted));
    ++failures;
  };
  // Nothing here creates the scans folder, so the call has to make it. The points are used again
  // for the points project further down.
  expect("createScanFromPoints",
         Data::QvProjectImporter::createScanFromPoints(points, Foundation::QvString((run + "/scans").c_str()), settings,
                                                       nullptr),
         Foundation::QV_SUCCESS);
  Foundation::QvBuffer<Foundation::QvString> scans;
  scans.append(Foundation::QvString((run + "/scans/Host.qvs").c_str()));
  expect("createProjectFromScans",
         Data::QvProjectImporter::createProjectFromScans(scans, Foundation::QvString((run + "/Scans.qvp").c_str())),
         Foundation::QV_SUCCESS);
  const std::string pointsProject = run + "/Points.qvp";
  expect("createProjectFromPoints",
         Data::QvProjectImporter::createProjectFromPoints(points, Foundation::QvString(pointsProject.c_str()), settings,
                                                          nullptr),
         Foundation::QV_SUCCESS);
  calls = 0;
  {
    Data::QvProjectImporter importer(Foundation::QvString((run + "/Child.qvp").c_str()));
    Foundation::QvBuffer<Foundation::QvString> names;
    names.append(Foundation::QvString("host"));
    importer.createChildProject(Foundation::QvString(pointsProject.c_str()), names, true, false, nullptr,
                                &onCompletion);
    // The wait comes before the importer is destroyed and before main reads calls and lastCode.
    importer.waitTillFinished();
  }
  if (calls != 1) {
    std::printf("the child project gave %d calls\n", calls);
    ++failures;
  }
  // lastCode still holds QV_NOTHING_TO_IMPORT from the first case, so a callback that never came
  // fails here as well.
  expect("createChildProject", lastCode, Foundation::QV_SUCCESS);
  for (const char* made : {"/Scans.qvp", "/Points.qvp", "/Child.qvp"}) {
    Foundation::QvCode code = Foundation::QV_FAILURE;
    auto project =
        Data::QvProject::loadFromFile(Foundation::QvString((run + made).c_str()), Data::QV_FILE_ACCESS_READ_ONLY,
                                      Data::QV_PROJECT_WITH_USER_EDITS, code);
    // All three projects go back to the same 1000 points in a single scan, so one check fits them
    // all.
    if (!project || project->getNumberOfScans() != 1 || project->getNumberOfPoints() != 1000) {
      std::printf("%s does not open with its scan (code %d)\n", made, int(code));
      ++failures;
    }
  }
  // Removes the folder only after a run without failures; otherwise its files stay on disk.
  if (failures == 0) std::filesystem::remove_all(run);
  return failures == 0 ? 0 : 1;
}
