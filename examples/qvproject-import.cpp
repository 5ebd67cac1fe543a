// qvproject-import: imports scan files into a point-cloud project through the
// public interface of KvthQvProjectIO. A project that exists is imported
// into (its scans stay); otherwise a new one is made.
//
//   qvproject-import PROJECT.qvp FILE-OR-FOLDER...
//
// A folder gives the point files directly in it. While the import runs, a
// progress bar is drawn on a terminal, and a plain line per 10 % is printed
// otherwise. Ctrl-C cancels the import (the scans converted by then are
// kept); a second Ctrl-C ends the program at once.
//
// Exit status: 0 every input imported, 1 some failed or the import was
// cancelled, 2 bad arguments.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "QvProject.h"
#include "QvProjectImporter.h"
#include "QvScan.h"
#include "QvTypes.h"

namespace {

using namespace Korveth::Nexmora;
using Data::QvImportFilesSettings;
using Data::QvIOStatus;
using Data::QvProject;
using Data::QvProjectImporter;
using Data::QvScan;
using Data::QvScanImportStatus;
using Foundation::QvBox;
using Foundation::QvBuffer;
using Foundation::QvCode;
using Foundation::QvSharedPtr;
using Foundation::QvString;

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Set by the SIGINT handler, read by the watcher thread that cancels.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void onInterrupt(int) { interrupted.store(true, std::memory_order_relaxed); }

void usage() { std::fprintf(stderr, "usage: qvproject-import PROJECT.qvp FILE-OR-FOLDER...\n"); }

std::string utf8(const QvString& text) { return text.getString(); }

// Progress, drawn from the importer's worker thread only.
struct Progress {
  static inline bool terminal = false;
  static inline int lastShown = -1;  // percent on a terminal, tenth otherwise
  static inline bool barOpen = false;

  static void callback(const QvIOStatus& status) {
    const int percent = status.getTotalProgress() > 100 ? 100 : status.getTotalProgress();
    if (terminal) {
      if (percent == lastShown) return;
      lastShown = percent;
      constexpr int kWidth = 40;
      const int filled = percent * kWidth / 100;
      std::printf("\r[%.*s%*s] %3d %%", filled, "########################################", kWidth - filled, "",
                  percent);
      barOpen = true;
    } else {
      const int tenth = percent / 10;
      if (tenth <= lastShown) return;
      lastShown = tenth;
      std::printf("progress: %d %%\n", tenth * 10);
    }
    std::fflush(stdout);
  }

  static void finish() {
    if (barOpen) std::printf("\n");
    barOpen = false;
  }
};

const char* statusWords(QvCode code) {
  switch (code) {
    case Foundation::QV_SUCCESS: return "imported";
    case Foundation::QV_CANCELLED: return "cancelled";
    case Foundation::QV_FILE_NOT_FOUND: return "missing";
    case Foundation::QV_INVALID_FILE: return "no reader takes it";
    case Foundation::QV_NAME_CONFLICT: return "name taken already";
    case Foundation::QV_WRONG_FILE_TYPE: return "settings refused";
    case Foundation::QV_IMPORT_DISK_SPACE: return "not enough disk space";
    case Foundation::QV_CONVERSION_FAILED: return "conversion failed";
    default: return "failed";
  }
}

const char* importWords(QvCode code) {
  switch (code) {
    case Foundation::QV_SUCCESS: return "imported and saved";
    case Foundation::QV_CANCELLED: return "cancelled";
    case Foundation::QV_IMPORT_REFUSED: return "refused by its settings";
    case Foundation::QV_IMPORT_RUNNING: return "another import is running";
    case Foundation::QV_NAME_CONFLICT: return "two inputs share a name";
    case Foundation::QV_FOLDER_NOT_CREATED: return "a folder could not be made";
    case Foundation::QV_NOTHING_TO_IMPORT: return "no input can be imported";
    case Foundation::QV_WRONG_FILE_TYPE: return "the settings' limits are not in order";
    case Foundation::QV_IMPORT_DISK_SPACE: return "not enough disk space";
    case Foundation::QV_FILE_NOT_FOUND: return "an input does not exist";
    case Foundation::QV_CONVERSION_FAILED: return "no scan was imported";
    default: return "the project could not be built or saved";
  }
}

void printBox(const char* label, const QvBox& box) {
  if (box.isEmpty()) {
    std::printf("%sempty\n", label);
    return;
  }
  std::printf("%s(%.4f, %.4f, %.4f) to (%.4f, %.4f, %.4f)\n", label, box.min.x, box.min.y, box.min.z, box.max.x,
              box.max.y, box.max.z);
}

// The package the importer writes: ".qvp" is added unless the path ends in
// it, in any case.
std::string packagePath(std::string path) {
  const std::string_view tail = path.size() >= 4 ? std::string_view(path).substr(path.size() - 4) : "";
  const bool hasSuffix = tail.size() == 4 && tail[0] == '.' && (tail[1] | 0x20) == 'q' && (tail[2] | 0x20) == 'v' &&
                         (tail[3] | 0x20) == 'p';
  return hasSuffix ? path : path + ".qvp";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    usage();
    return kExitUsage;
  }
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '\0' || argv[i][0] == '-') {
      usage();
      return kExitUsage;
    }
  }
  const std::string projectPath = argv[1];
  QvBuffer<QvString> files;
  for (int i = 2; i < argc; ++i) files.append(QvString(argv[i]));

  Progress::terminal = isatty(STDOUT_FILENO) == 1;
  struct sigaction action = {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;  // a second Ctrl-C ends the program
  sigaction(SIGINT, &action, nullptr);

  QvCode code = Foundation::QV_FAILURE;
  QvBuffer<QvScanImportStatus> statuses;
  try {
    QvProjectImporter importer{QvString(projectPath)};
    std::atomic<bool> done{false};
    // Cancels once Ctrl-C was pressed; again on each round while the import
    // is still being prepared, since a cancel before the worker runs has
    // nothing to stop.
    std::thread watcher([&] {
      bool told = false;
      while (!done.load()) {
        if (interrupted.load(std::memory_order_relaxed)) {
          if (!told) std::fprintf(stderr, "%sqvproject-import: cancelling\n", Progress::terminal ? "\n" : "");
          told = true;
          importer.cancel();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    try {
      code = importer.importFilesSynchronously(files, QvImportFilesSettings(), statuses, &Progress::callback);
    } catch (...) {
      done.store(true);
      watcher.join();
      throw;
    }
    done.store(true);
    watcher.join();
  } catch (const std::exception& error) {
    Progress::finish();
    std::fprintf(stderr, "qvproject-import: %s: %s\n", projectPath.c_str(), error.what());
    return kExitFailed;
  }
  Progress::finish();
  std::printf("import: %s (code %d)\n", importWords(code), static_cast<int>(code));

  const std::string package = packagePath(projectPath);
  QvCode loadCode = Foundation::QV_SUCCESS;
  QvSharedPtr<QvProject> project;
  // A cancel before any scan was converted saves nothing.
  std::error_code error;
  const bool saved = code == Foundation::QV_SUCCESS ||
                     (code == Foundation::QV_CANCELLED && std::filesystem::is_regular_file(package, error));
  if (saved) {
    project = QvProject::loadFromFile(QvString(package), Data::QV_FILE_ACCESS_READ_ONLY,
                                      Data::QV_PROJECT_WITH_USER_EDITS, loadCode);
  }
  std::map<std::string, uint64_t> points;
  if (project) {
    for (int i = 0; i < project->getNumberOfScans(); ++i) {
      if (QvSharedPtr<QvScan> scan = project->getScanAt(i)) points[utf8(scan->getName())] = scan->getNumberOfPoints();
    }
  }

  bool allImported = code == Foundation::QV_SUCCESS && statuses.size() != 0;
  for (uint32_t i = 0; i < statuses.size(); ++i) {
    const QvScanImportStatus& status = statuses[i];
    const std::string name = utf8(status.name);
    const auto found = points.find(name);
    if (status.result != Foundation::QV_SUCCESS || found == points.end()) allImported = false;
    if (status.result == Foundation::QV_SUCCESS && found != points.end()) {
      std::printf("input %s: %s, %" PRIu64 " points\n", name.c_str(), statusWords(status.result), found->second);
    } else if (status.result == Foundation::QV_SUCCESS) {
      std::printf("input %s: converted, but the project holds no such scan (code %d)\n", name.c_str(),
                  static_cast<int>(status.result));
    } else {
      std::printf("input %s: %s (code %d)\n", name.c_str(), statusWords(status.result),
                  static_cast<int>(status.result));
    }
  }

  if (!saved && code == Foundation::QV_CANCELLED) std::printf("project: nothing saved\n");
  if (saved) {
    if (!project) {
      std::fprintf(stderr, "qvproject-import: cannot load %s: code %d\n", package.c_str(), static_cast<int>(loadCode));
      return kExitFailed;
    }
    std::printf("project: %s\n", package.c_str());
    printBox("  bounding box: ", project->getBoundingBox());
    std::printf("  points: %" PRIu64 "\n", project->getNumberOfPoints());
    std::printf("  scans: %d\n", project->getNumberOfScans());
    std::printf("  structured scans: %d\n", project->getNumberOfStructuredScans());
    for (int i = 0; i < project->getNumberOfScans(); ++i) {
      QvSharedPtr<QvScan> scan = project->getScanAt(i);
      if (!scan) continue;
      std::printf("scan %d: %s\n", i, utf8(scan->getName()).c_str());
      std::printf("  points: %" PRIu64 "\n", scan->getNumberOfPoints());
      printBox("  bounding box: ", scan->getBoundingBox());
      std::printf("  structured: %s\n", scan->isStructured() ? "yes" : "no");
    }
  }
  return allImported ? 0 : kExitFailed;
}
