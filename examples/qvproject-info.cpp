// qvproject-info: lists a point-cloud project through the public interface of
// KvthQvProjectIO, optionally prints points of one scan and checks an edit
// round trip on a copy of the package.
//
//   qvproject-info PROJECT.qvp [--points INDEX COUNT] [--save-copy OUT.qvp]
//
// Exit status: 0 success, 1 a load or save failed (its code is printed),
// 2 bad arguments.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "QvBoxFilter.h"
#include "QvPointIteratorSettings.h"
#include "QvProject.h"
#include "QvScan.h"
#include "QvTypes.h"

namespace {

using namespace Korveth::Nexmora;
using Data::QvPointIteratorSettings;
using Data::QvProject;
using Data::QvScan;
using Foundation::QvBox;
using Foundation::QvCode;
using Foundation::QvSharedPtr;
using Foundation::QvString;
using Foundation::QvTransform;

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

void usage() {
  std::fprintf(stderr, "usage: qvproject-info PROJECT.qvp [--points INDEX COUNT] [--save-copy OUT.qvp]\n");
}

// A whole argument as a non-negative decimal number; false for anything else.
bool parseCount(const char* text, uint64_t& value) {
  const std::string_view digits = text;
  // Eighteen digits reach at most 999999999999999999, which is below 2^63, so the multiplication
  // below cannot overflow.
  if (digits.empty() || digits.size() > 18) return false;
  value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    // Shifts the earlier digits up one decimal place: "407" goes through 4 and 40 to 407.
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

std::string utf8(const QvString& text) { return text.getString(); }

void printBox(const char* label, const QvBox& box) {
  // An empty box has no corners worth printing, so the label is followed by a word instead.
  if (box.isEmpty()) {
    std::printf("%sempty\n", label);
    return;
  }
  std::printf("%s(%.4f, %.4f, %.4f) to (%.4f, %.4f, %.4f)\n", label, box.min.x, box.min.y, box.min.z, box.max.x,
              box.max.y, box.max.z);
}

void printTransform(const char* label, const QvTransform& t) {
  std::printf("%s\n", label);
  for (int row = 0; row < 4; ++row) {
    std::printf("    %.6f %.6f %.6f %.6f\n", t(row, 0), t(row, 1), t(row, 2), t(row, 3));
  }
}

// Serves both the project named on the command line and the reopened copy, so the two listings can
// be compared line by line.
void printListing(QvProject& project) {
  std::printf("project: %s\n", utf8(project.getProjectName()).c_str());
  std::printf("  identifier: %s\n", project.getProjectIdentifier().getString().c_str());
  std::printf("  load code: %d\n", static_cast<int>(project.getProjectLoadCode()));
  std::printf("  unit type: %d\n", static_cast<int>(project.getUnitType()));
  QvString coordinateSystem;
  // A failed query and an empty name both print as none.
  if (project.getCoordinateSystem(coordinateSystem) && !coordinateSystem.isEmpty()) {
    std::printf("  coordinate system: %s\n", utf8(coordinateSystem).c_str());
  } else {
    std::printf("  coordinate system: none\n");
  }
  printBox("  bounding box: ", project.getBoundingBox());
  std::printf("  points: %" PRIu64 "\n", project.getNumberOfPoints());
  std::printf("  scans: %d\n", project.getNumberOfScans());
  std::printf("  structured scans: %d\n", project.getNumberOfStructuredScans());

  for (int i = 0; i < project.getNumberOfScans(); ++i) {
    QvSharedPtr<QvScan> scan = project.getScanAt(i);
    // A scan that yields no handle is skipped but keeps its index, so the printed numbers can have
    // gaps and still fit --points.
    if (!scan) continue;
    std::printf("scan %d: %s\n", i, utf8(scan->getName()).c_str());
    std::printf("  identifier: %s\n", utf8(scan->getScanId()).c_str());
    std::printf("  points: %" PRIu64 "\n", scan->getNumberOfPoints());
    printBox("  bounding box: ", scan->getBoundingBox());
    std::printf("  structured: %s\n", scan->isStructured() ? "yes" : "no");
  }

  const Foundation::QvBuffer<QvString> missing = project.getMissingScans();
  std::printf("missing scans: %u\n", missing.size());
  for (uint32_t i = 0; i < missing.size(); ++i) std::printf("  %s\n", utf8(missing[i]).c_str());

  // One variable serves both queries; it is printed only after the getter has returned true, so a
  // value left from the first is not shown for the second.
  QvTransform transform;
  if (project.getUCSTransform(transform)) {
    printTransform("UCS transform:", transform);
  } else {
    std::printf("UCS transform: none\n");
  }
  if (project.getProjectToSurveyPointsTransform(transform)) {
    printTransform("project-to-survey transform:", transform);
  } else {
    std::printf("project-to-survey transform: none\n");
  }
}

// Iterates the scan at `index` with default settings: prints its first
// `count` points and how many points the iterator delivered.
int printPoints(QvProject& project, int index, uint64_t count) {
  QvSharedPtr<QvScan> scan = project.getScanAt(index);
  // The index comes from the command line, so a scan that does not exist counts as a bad argument
  // and gives exit status 2.
  if (!scan) {
    std::fprintf(stderr, "qvproject-info: the project has no scan %d (it has %d)\n", index, project.getNumberOfScans());
    return kExitUsage;
  }
  const QvPointIteratorSettings settings;
  QvSharedPtr<Data::IQvPointIterator> iterator = scan->createPointIterator(settings);
  if (!iterator) {
    std::fprintf(stderr, "qvproject-info: scan %d gives no point iterator\n", index);
    return kExitFailed;
  }
  std::printf("points of scan %d:\n", index);
  uint64_t iterated = 0;
  // Runs to the end of the scan even after count points were printed, because the total delivered
  // is part of the output. A count of 0 prints just that total, and a large scan takes its full
  // time whatever the count.
  for (; !iterator->atEnd(); iterator->moveToNextPoint()) {
    if (iterated < count) {
      const Foundation::QvVector3T<double> p = iterator->getPoint().getPosition(0);
      std::printf("  %" PRIu64 ": (%.4f, %.4f, %.4f)\n", iterated, p.x, p.y, p.z);
    }
    ++iterated;
  }
  // Sets the delivered total beside the scan's own point count; a difference is shown but does not
  // change the exit status.
  std::printf("  iterated: %" PRIu64 " of %" PRIu64 "\n", iterated, scan->getNumberOfPoints());
  return 0;
}

// Shared by the estimates before and after the clip, which can be compared only if both use the
// same settings.
QvPointIteratorSettings visiblePoints() {
  QvPointIteratorSettings settings;
  settings.setIsVisiblePointsOnly(true);
  return settings;
}

// Copies the package, clips the copy's lower half, saves it and reopens it.
int saveCopy(const std::string& source, const std::string& target) {
  std::error_code error;
  // Compares the files themselves, not the spelling of the paths, so a link to the project is
  // caught too. For a target that does not exist yet the result is false, and any error set here
  // is replaced by the copy below.
  if (std::filesystem::equivalent(source, target, error)) {
    std::fprintf(stderr, "qvproject-info: %s is the project itself\n", target.c_str());
    return kExitUsage;
  }
  // An existing target is overwritten, and from here on later failures leave the copy on disk.
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing, error);
  if (error) {
    std::fprintf(stderr, "qvproject-info: cannot copy %s to %s: %s\n", source.c_str(), target.c_str(),
                 error.message().c_str());
    return kExitFailed;
  }
  std::printf("copy: %s\n", target.c_str());

  QvCode code = Foundation::QV_SUCCESS;
  QvSharedPtr<QvProject> copy = QvProject::loadFromFile(QvString(target), Data::QV_FILE_ACCESS_READ_WRITE,
                                                        Data::QV_PROJECT_WITH_USER_EDITS, code);
  if (!copy) {
    std::fprintf(stderr, "qvproject-info: cannot load %s: code %d\n", target.c_str(), static_cast<int>(code));
    return kExitFailed;
  }
  // Has to be taken before addClip, since it is the baseline for the estimate printed at the end.
  const uint64_t before = copy->getNumberOfPointsEstimate(visiblePoints());

  const QvBox box = copy->getBoundingBox();
  if (box.isEmpty()) {
    std::fprintf(stderr, "qvproject-info: %s has an empty bounding box, nothing to clip\n", target.c_str());
    return kExitFailed;
  }
  Foundation::QvVector3T<double> top = box.max;
  // Keeps the full x and y extent and halves the height: with z from 2 to 10 the filter box ends
  // at 6.
  top.z = 0.5 * (box.min.z + box.max.z);
  QvSharedPtr<Data::QvSpatialFilter> lowerHalf(new Data::QvBoxFilter(box.min, top));
  const Foundation::QvUUID clip = copy->addClip(lowerHalf, false);
  if (clip.isNil()) {
    std::fprintf(stderr, "qvproject-info: no clip was added to %s\n", target.c_str());
    return kExitFailed;
  }
  std::printf("clip: %s (lower half of the bounding box)\n", clip.getString().c_str());
  code = copy->save();
  // Printed for success as well, so the code is on stdout whichever way the save went.
  std::printf("save: code %d\n", static_cast<int>(code));
  if (code != Foundation::QV_SUCCESS) {
    std::fprintf(stderr, "qvproject-info: saving %s failed: code %d\n", target.c_str(), static_cast<int>(code));
    return kExitFailed;
  }
  // Drops the read-write handle before the same path is opened again read-only.
  copy = QvSharedPtr<QvProject>();

  // Loads the package anew, so the listing and the second estimate come from what was saved and
  // not from the edited object.
  QvSharedPtr<QvProject> reopened =
      QvProject::loadFromFile(QvString(target), Data::QV_FILE_ACCESS_READ_ONLY, Data::QV_PROJECT_WITH_USER_EDITS, code);
  if (!reopened) {
    std::fprintf(stderr, "qvproject-info: cannot reopen %s: code %d\n", target.c_str(), static_cast<int>(code));
    return kExitFailed;
  }
  std::printf("reopened copy:\n");
  printListing(*reopened);
  const uint64_t after = reopened->getNumberOfPointsEstimate(visiblePoints());
  std::printf("visible points estimate before the clip: %" PRIu64 "\n", before);
  std::printf("visible points estimate after the clip: %" PRIu64 "\n", after);
  return 0;
}

}  // namespace

// Checks the whole command line before loading anything, then lists the project, prints points if
// asked and makes the copy last. Options may stand before or after the project path, and each may
// be given once.
int main(int argc, char** argv) {
  std::string projectPath, copyPath;
  std::optional<int> pointsIndex;
  uint64_t pointsCount = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--points") {
      uint64_t index = 0;
      // The order matters: the bounds test comes before the two argv reads it protects. With
      // "PROJECT.qvp --points 3", i is 2 and argc is 4, so 2 + 2 >= 4 ends in the usage text. The
      // last test keeps the cast to int below in range.
      if (pointsIndex || i + 2 >= argc || !parseCount(argv[i + 1], index) || !parseCount(argv[i + 2], pointsCount) ||
          index > static_cast<uint64_t>(INT32_MAX)) {
        usage();
        return kExitUsage;
      }
      pointsIndex = static_cast<int>(index);
      i += 2;
    } else if (arg == "--save-copy") {
      // An empty copyPath stands for "not given", so an empty value is rejected instead of
      // silently turning the copy off.
      if (!copyPath.empty() || i + 1 >= argc || argv[i + 1][0] == '\0') {
        usage();
        return kExitUsage;
      }
      copyPath = argv[++i];
    } else if (arg.starts_with("--") || !projectPath.empty() || arg.empty()) {
      usage();
      return kExitUsage;
    } else {
      projectPath = arg;
    }
  }
  if (projectPath.empty()) {
    usage();
    return kExitUsage;
  }

  QvCode code = Foundation::QV_SUCCESS;
  QvSharedPtr<QvProject> project = QvProject::loadFromFile(QvString(projectPath), Data::QV_FILE_ACCESS_READ_ONLY,
                                                           Data::QV_PROJECT_WITH_USER_EDITS, code);
  if (!project) {
    std::fprintf(stderr, "qvproject-info: cannot load %s: code %d\n", projectPath.c_str(), static_cast<int>(code));
    return kExitFailed;
  }
  printListing(*project);
  // Tests whether an index was given, not its value, so scan 0 can be asked for.
  if (pointsIndex) {
    const int result = printPoints(*project, *pointsIndex, pointsCount);
    // A failure here also skips the copy.
    if (result != 0) return result;
  }
  // Releases the handle on the source before saveCopy copies that file.
  project = QvSharedPtr<QvProject>();
  if (!copyPath.empty()) return saveCopy(projectPath, copyPath);
  return 0;
}
