// A host program built against the shared library alone that drives the
// project importer: a refusal reaches its completion callback on the calling
// thread, and the failed load of an existing target is caught as the
// standard exception it is. Exits 0 when every call answers as documented.
// usage: export_project_importer_client SCRATCH_FOLDER
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "QvProjectImporter.h"

using namespace Korveth::Nexmora;

namespace {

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
    if (calls != 1 || lastCode != Foundation::QV_NOTHING_TO_IMPORT || callbackThread != std::this_thread::get_id()) {
      std::printf("a missing input gave %d calls with code %d\n", calls, int(lastCode));
      ++failures;
    }
    importer.waitTillFinished();
    importer.cancel();
  }
  const std::string target = scratch + "/broken.qvp";
  std::ofstream(target) << "not a project package";
  calls = 0;
  try {
    Data::QvProjectImporter importer(Foundation::QvString(target.c_str()));
    importer.importFiles(files, Data::QvImportFilesSettings(), nullptr, &onCompletion);
    std::puts("an existing target that does not load raised nothing");
    ++failures;
  } catch (const std::runtime_error& error) {
    if (std::string(error.what()) != "Could Not Load Project" || calls != 0) {
      std::printf("the failed load raised \"%s\" after %d calls\n", error.what(), calls);
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
