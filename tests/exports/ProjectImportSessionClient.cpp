// A host program built against the shared library alone that streams two
// scans into a new project through a project import session, opens the
// saved project, then replaces it in a second session that it cancels: the
// first project is back at its path. Exits 0 when every call answers as
// documented.
// usage: export_project_import_session_client SCRATCH_FOLDER
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "QvProject.h"
#include "QvProjectImportSession.h"

using namespace Korveth::Nexmora;

namespace {

// Runs two import sessions against the same project path and checks what each leaves behind. The
// first streams two scans, ends and is waited for; its project is then opened and counted. The
// second replaces that project and is cancelled, after which the file must match its earlier
// bytes. The completion callback stores its results in these globals, which are atomic because it
// is expected on a thread other than main's.
std::atomic<int> completions{0};
std::atomic<Foundation::QvCode> lastCode{Foundation::QV_ERROR};
std::atomic<unsigned> lastStatuses{0};
std::atomic<bool> completedElsewhere{false};
std::thread::id mainThread;

// The counter goes up last, so whoever sees the new count also sees the code and statuses that
// belong to it.
void onCompletion(Foundation::QvCode code, const Foundation::QvBuffer<Data::QvScanImportStatus>& statuses) {
  lastCode = code;
  lastStatuses = statuses.size();
  completedElsewhere = std::this_thread::get_id() != mainThread;
  ++completions;
}

// Lays n points along a helix of radius 5, as x, y, z triples. The offset first moves the stretch
// along the curve, so scans with different offsets get different points.
Data::QvPointBuffer points(uint32_t first, uint32_t n) {
  Data::QvPointBuffer buffer(n);
  std::vector<double> xyz(size_t(n) * 3);
  for (uint32_t i = 0; i < n; ++i) {
    const double t = double(first + i) * 0.01;
    xyz[3 * i] = 5.0 * std::cos(t);
    xyz[3 * i + 1] = 5.0 * std::sin(t);
    xyz[3 * i + 2] = 0.001 * double(first + i);
  }
  buffer.setPositions(std::move(xyz));
  return buffer;
}

// The calls must come in this order: open a scan, give it points, then hand it over for
// processing. The return value covers only the first two.
bool streamScan(Data::QvProjectImportSession& session, const char* name, uint32_t first) {
  Data::QvScanMetadata metadata;
  metadata.name = Foundation::QvString(name);
  if (session.addScan(metadata, Data::QvScanImportOptions()) != Foundation::QV_SUCCESS) return false;
  if (session.addPointsToScan(points(first, 5000)) != Foundation::QV_SUCCESS) return false;
  session.processScan(nullptr, nullptr);
  return true;
}

// Reads in binary mode so the comparison is exact. A file that cannot be opened gives an empty
// string.
std::string bytesOf(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  // Must be set before a session exists, because the callback compares its own thread with it.
  mainThread = std::this_thread::get_id();
  const std::string project = std::string(argv[1]) + "/Client.qvp";
  // What an earlier run left.
  std::filesystem::remove_all(project);
  std::filesystem::remove_all(std::string(argv[1]) + "/Client Support");
  int failures = 0;
  Foundation::QvCode code = Foundation::QV_ERROR;
  {
    auto session = Data::QvProjectImportSession::init(Foundation::QvString(project.c_str()), Data::QV_FILE_MODE_REPLACE,
                                                      code, nullptr, &onCompletion);
    if (!session || code != Foundation::QV_SUCCESS) {
      std::printf("init answered %d\n", int(code));
      return 1;
    }
    if (!streamScan(*session, "First", 0) || !streamScan(*session, "Second", 100000)) {
      std::puts("a scan was refused");
      ++failures;
    }
    // endSession announces that no more scans follow, and the wait lets the import finish before
    // the results are read.
    session->endSession();
    session->waitTillFinished();
  }
  if (completions != 1 || lastCode != Foundation::QV_SUCCESS || lastStatuses != 2 || !completedElsewhere) {
    std::printf("the session gave %d completions, code %d with %u statuses\n", completions.load(), int(lastCode.load()),
                lastStatuses.load());
    ++failures;
  }
  {
    auto loaded = Data::QvProject::loadFromFile(Foundation::QvString(project.c_str()), Data::QV_FILE_ACCESS_READ_ONLY,
                                                Data::QV_PROJECT_WITHOUT_USER_EDITS, code);
    // Two scans of 5000 points each must give 10000.
    if (!loaded || loaded->getNumberOfScans() != 2 || loaded->getNumberOfPoints() != 10000) {
      std::printf("the saved project did not open with its two scans (code %d)\n", int(code));
      ++failures;
    }
  }

  // A replacing session, cancelled: the first project is back as it was.
  const std::string saved = bytesOf(project);
  // Set back so that the second session's single completion can be told from the first one's.
  completions = 0;
  {
    auto session = Data::QvProjectImportSession::init(Foundation::QvString(project.c_str()), Data::QV_FILE_MODE_REPLACE,
                                                      code, nullptr, &onCompletion);
    if (!session || code != Foundation::QV_SUCCESS) {
      std::printf("the replacing init answered %d\n", int(code));
      return 1;
    }
    streamScan(*session, "Third", 200000);
    // The session is cancelled without endSession or a wait, so its completion must have arrived
    // by the time the session is destroyed at the end of this block.
    session->cancel();
  }
  if (completions != 1 || lastCode != Foundation::QV_CANCELLED || bytesOf(project) != saved) {
    std::printf("the cancel gave %d completions, code %d, and the project %s\n", completions.load(),
                int(lastCode.load()), bytesOf(project) == saved ? "kept" : "changed");
    ++failures;
  }
  return failures == 0 ? 0 : 1;
}
