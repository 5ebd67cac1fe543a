// Reading the data repository from an opened project package, against the
// disk work of reading the header block of every scan file (the shot reader
// itself reads only the leading bytes of the header that it uses).
//
// The project: 500 scan files (header block only), a document with 500
// "ShotInfo" without "OrientedBoundingBox" (so each shot reads its scan's
// header), 500 groups two levels deep (250 top-level groups, each with one
// child group of two shot entries), 200 monuments and 600 observations (plain,
// sphere and checkerboard). The package is opened once, outside the timing.
//
// Figures (wall clock, best of the rounds, warm file cache):
//  - anchor: pread of the first 98,605 bytes of each of the 500 scans;
//  - read: readRepositoryFromDocument into a fresh repository;
//  - write: writeRepositoryToDocument of that repository into a new root.
//
// Usage: RepositoryLoadBench [rounds (default 5)] [work folder (default system temp)]
// Exits with 1 when read takes more than 2 times the anchor.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchVerdict.h"
#include "document/CqvpDocument.h"
#include "document/CqvpElements.h"
#include "package/FileUtilities.h"
#include "package/ProjectPackage.h"
#include "platform/common/QvUtf8.h"
#include "platform/io/ZipArchive.h"
#include "project/QvDataRepository.h"
#include "project/ScanFileHeader.h"

using namespace Korveth::Nexmora::Data;
using namespace Korveth::Nexmora::Foundation;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Must stay twice kTopGroups: the child groups name shots 2 * g + k, which for g = 249 and k = 1
// reaches 499, the last scan.
constexpr int kScans = 500;
constexpr int kTopGroups = 250;
constexpr int kMonuments = 200;

// Builds a braced identifier from the family in 8 hex digits and n in 12, so legacyId(1, 255) ends
// in 0000000000FF. The families keep kinds apart under equal n: 1 shots, 2 PCPid values, 3 top
// groups, 4 maps, 5 child groups. The 38 characters fit the buffer.
std::string legacyId(int family, int n) {
  char text[64];
  std::snprintf(text, sizeof text, "{%08X-0000-4000-8000-%012X}", family, n);
  return text;
}

// The fields sit at fixed byte offsets and are copied in the machine's own byte order; the rest of
// the block stays zero apart from the filler.
void writeScan(const fs::path& path, int n) {
  std::vector<char> header(kScanHeaderBytes, 0);
  std::memcpy(header.data(), "KVOCT", 5);
  const uint32_t version = 3, subversion = 2;
  std::memcpy(header.data() + 8, &version, 4);
  std::memcpy(header.data() + 12, &subversion, 4);
  // Two corners that shift with n, so the scans differ: scan 3 spans x from 3 to 13, y from 0 to
  // 10 and z from 0 to 3. The six doubles fill bytes 160 to 207.
  const double box[6] = {double(n), 0, 0, double(n) + 10, 10, 3};
  std::memcpy(header.data() + 160, box, sizeof box);
  // The filler starts at 256, beyond the box, so it cannot overwrite a field set above.
  for (size_t i = 256; i < header.size(); i += 97) header[i] = char(i * 31 + n);
  std::ofstream(path, std::ios::binary).write(header.data(), std::streamsize(header.size()));
}

// Returns the project XML as one string. Its scan paths and PCPid values have to match the files
// and snapshot entries that main creates from the same index.
std::string document(const fs::path& folder) {
  std::string d = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Korveth Version=\"1.0\">"
                  "<ProjectMetaData MajorVersion=\"1\" MinorVersion=\"6\" PatchVersion=\"0\">"
                  "<SaveInformation Application=\"Bench\" ApplicationVersion=\"1\" UserId=\"u\" Count=\"0\"/>"
                  "</ProjectMetaData>";
  d += "<Project cache=\"" + (folder / "cache").string() + "\">";
  // A shift and a quarter turn in the x-y plane, shared by every shot and group.
  const char* tform = "<tform><T x=\"1.5\" y=\"2.5\" z=\"0.25\"/><R xx=\"0\" xy=\"-1\" yx=\"1\" yy=\"0\"/></tform>";
  // Odd scans are marked UNSTRUCTURED and even ones carry no type, which is why main adds the
  // sizes of two shot lists.
  for (int i = 0; i < kScans; ++i) {
    const std::string scan = (folder / "scans" / ("scan" + std::to_string(i) + ".qvs")).string();
    d += "<ShotInfo name=\"scan" + std::to_string(i) + "\" id=\"" + legacyId(1, i) + "\" PCPid=\"" + legacyId(2, i) +
         "\" path=\"" + scan + "\" relativePath=\"scans/scan" + std::to_string(i) + ".qvs\"" +
         (i % 2 ? " type=\"UNSTRUCTURED\"" : "") + ">" + tform +
         "<ScanImportSettings><ScanImportTextSettings unitScale=\"1\"/></ScanImportSettings></ShotInfo>";
  }
  const char* reg = "<LaserRegInfo level=\"FINE_ALIGNED\" status=\"OK\" overlap=\"0.5\" quality=\"0.9\"/>";
  for (int g = 0; g < kTopGroups; ++g) {
    d += "<GroupInfo name=\"G" + std::to_string(g) + "\" id=\"" + legacyId(3, g) + "\">" + reg + tform + "<map id=\"" +
         legacyId(4, g) + "\"><bounds maxx=\"1\" maxy=\"1\"/></map>";
    d += "<GroupInfo name=\"H" + std::to_string(g) + "\" id=\"" + legacyId(5, g) + "\">" + reg + tform;
    // These entries reuse the ids of the ShotInfo elements instead of new ones: group 3 holds
    // shots 6 and 7, so each shot belongs to exactly one child group.
    for (int k = 0; k < 2; ++k) d += "<GroupInfo id=\"" + legacyId(1, 2 * g + k) + "\">" + reg + tform + "</GroupInfo>";
    d += "</GroupInfo></GroupInfo>";
  }
  for (int m = 0; m < kMonuments; ++m)
    d += "<monument monumentId=\"M" + std::to_string(m) + "\" markerType=\"" + std::to_string(2 + m % 3) +
         "\"><T x=\"" + std::to_string(m) + "\" y=\"" + std::to_string(m % 7) + "\" z=\"1\"/></monument>";
  // Each monument gets one observation of each kind: o = 0, 1 and 2 are the plain, sphere and
  // checkerboard ones of M0. The step of 7 shares no factor with 500, so the first 500
  // observations name 500 different shots before the sequence repeats.
  for (int o = 0; o < 3 * kMonuments; ++o) {
    const std::string obs = "<observation monumentId=\"M" + std::to_string(o / 3) + "\" shotId=\"" +
                            legacyId(1, (o * 7) % kScans) + "\"><T x=\"" + std::to_string(o % 11) +
                            "\" y=\"1\" z=\"2\"/></observation>";
    if (o % 3 == 0) d += obs;
    else if (o % 3 == 1)
      d += "<sphereobservation radius=\"0.07\"><extractedobservation>" + obs +
           "<R/></extractedobservation></sphereobservation>";
    else
      d += "<checkerboardobservation><extractedobservation>" + obs +
           "<R/></extractedobservation><checkerboardorientation nz=\"1\" upy=\"1\"/></checkerboardobservation>";
  }
  d += "</Project></Korveth>\n";
  return d;
}

}  // namespace

// Returns 2 when packing, opening or an anchor read fails, which keeps those cases apart from a
// missed target.
int main(int argc, char** argv) {
  // Text that is not a number becomes 0 in atoi and is raised to 1, so at least one round is
  // timed.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
  // The process id keeps simultaneous runs apart, and the removal at the end deletes this run's
  // folder alone.
  const fs::path folder = base / ("qv-repository-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder / "scans");
  fs::create_directories(folder / "cache");

  RepositorySnapshotView snapshot;
  snapshot.projectPath = fromUtf8((folder / "Bench.qvp").string());
  std::vector<std::string> scanPaths;
  for (int i = 0; i < kScans; ++i) {
    const fs::path scan = folder / "scans" / ("scan" + std::to_string(i) + ".qvs");
    writeScan(scan, i);
    scanPaths.push_back(scan.string());
    snapshot.scans.push_back({fromUtf8(legacyId(2, i)), fromUtf8(scan.string()), true, true});
  }
  const fs::path xml = folder / "Bench.xml";
  // The temporary stream closes at the end of this statement, so the XML is complete on disk
  // before it is packed.
  std::ofstream(xml) << document(folder);
  const std::wstring packagePath = fromUtf8((folder / "Bench.qvp").string());
  if (!zipFileIntoArchive(packagePath, fromUtf8(xml.string()), false)) {
    std::fprintf(stderr, "could not pack the project\n");
    return 2;
  }
  ProjectPackage* package = makeProjectPackage(packagePath);
  if (openProjectPackage(*package) != QV_SUCCESS) {
    std::fprintf(stderr, "could not open the project\n");
    return 2;
  }

  // Allocated once outside the rounds, so the anchor times only open, pread and close.
  std::vector<char> buffer(kScanHeaderBytes);
  double anchor = 1e9, read = 1e9, write = 1e9;
  size_t shots = 0, groups = 0, observations = 0, elements = 0;
  for (int round = 0; round < rounds + 1; ++round) {  // the first round warms the cache
    auto start = Clock::now();
    for (const std::string& path : scanPaths) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      // A short read counts as a failure, since it would make the anchor look faster than the full
      // work.
      if (fd < 0 || ::pread(fd, buffer.data(), buffer.size(), 0) != ssize_t(buffer.size())) return 2;
      ::close(fd);
    }
    const double a = seconds(start);

    // Constructed before the clock restarts and destroyed at the end of the round, so neither is
    // part of the read figure.
    QvDataRepository repo;
    start = Clock::now();
    repo.impl().readRepositoryFromDocument(*package, &snapshot);
    const double r = seconds(start);
    shots = repo.impl().laserShots.size() + repo.impl().unstructuredShots.size();
    groups = repo.impl().groups.size();
    observations = repo.impl().surveyTargets->observations.size();

    CqvpDocument out;
    auto* root = new CqvpKorveth();
    out.setRoot(root);
    start = Clock::now();
    repo.impl().writeRepositoryToDocument(root);
    const double wr = seconds(start);
    elements = root->Project != nullptr ? size_t(root->Project->getChildCount()) : 0;
    // Round 0 is measured but dropped: with 5 rounds the loop runs six times and the minimum
    // covers the last five.
    if (round > 0) {
      anchor = std::min(anchor, a);
      read = std::min(read, r);
      write = std::min(write, wr);
    }
  }
  closeProjectPackage(*package);
  deleteProjectPackage(package);
  // With an error code, a failed removal does not throw, and the figures are still printed.
  std::error_code ec;
  fs::remove_all(folder, ec);

  std::printf("repository: %zu shots, %zu top-level groups, %zu observations; %zu elements under Project written\n",
              shots, groups, observations, elements);
  std::printf("anchor  (pread of %d scan headers): %8.3f ms\n", kScans, anchor * 1e3);
  std::printf("read    (readRepositoryFromDocument): %8.3f ms  (%.2f x anchor, goal <= 2)\n", read * 1e3,
              read / anchor);
  std::printf("write   (writeRepositoryToDocument): %8.3f ms\n", write * 1e3);
  qvbench::printLoadAverage();
  // Only the read figure decides: with an anchor of 4 ms, a read of 7 ms returns 0 and one of 9 ms
  // returns 1.
  return read <= 2.0 * anchor ? 0 : 1;
}
