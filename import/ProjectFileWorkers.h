#pragma once
// The two workers the job preparation of an import runs on its own thread
// (it constructs them and calls `run` directly):
//
// ExtractProjectFileWorker replaces the project files among the inputs by
// the scan files they hold, hands the placement the project gives each of
// them to a placement sink, and registers the sub-scans of every output with
// the import library's file manager.
//
// ImportingOverwriteChecker finds the inputs whose scan names collide with
// scans of the project being built or with earlier inputs of the same
// import. A scan named N is written as "<output folder>/N.qvs", so names are
// compared without regard to case: two names that differ only in case would
// share one file on a case-insensitive volume, and one transform entry
// everywhere. Scan names are those of the import library: the sanitised
// sub-scan names of a file that holds several scans, else the file's
// supported base name; none of them can leave the output folder.
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/common/QvBuffer.h"
#include "platform/common/QvCode.h"
#include "platform/common/QvString.h"
#include "platform/common/QvVector3T.h"
#include "platform/utility/QvThread.h"

namespace Korveth::Nexmora::ImportExport::ImportService {

// Where a project file places one of its scans.
struct ScanPlacement {
  Foundation::QvVector3T<double> scale{1.0, 1.0, 1.0};
  Foundation::QvVector3T<double> rotation{0.0, 0.0, 0.0};
  Foundation::QvVector3T<double> translation{0.0, 0.0, 0.0};
};

// What the converter finds in a project-like input.
struct ProjectFileContents {
  std::vector<std::wstring> scanFiles;
  bool hasPlacements = false;
  // Per scan file (same index), when hasPlacements.
  std::vector<Foundation::QvVector3T<double>> rotations;
  std::vector<Foundation::QvVector3T<double>> translations;
};

// True with `contents` filled when the converter recognises `path` as a
// project file.
using ProjectFileRecogniser = std::function<bool(const std::wstring& path, ProjectFileContents& contents)>;
// Receives a scan's placement under the scan's supported base name.
using ScanPlacementSink = std::function<void(const std::wstring& scanName, const ScanPlacement& placement)>;
// The scan files of a project input.
using ProjectScanLister = std::function<std::vector<std::wstring>(const std::wstring& projectPath)>;

// The recogniser of the import library's converter.
bool recogniseProjectFileWithConverter(const std::wstring& path, ProjectFileContents& contents);

// The scan files of a project file as the import reads them: the file paths
// of the scan records its document lists as found, in document order; empty
// when the package does not open or its scan list does not read cleanly. The
// package's temporary folder is removed afterwards.
std::vector<std::wstring> listProjectScanFiles(const std::wstring& projectPath);
// The files of the found scan records of a project input (read for reading only, in a
// project state of its own; the package's temporary folder is removed again). `code`
// is the open's result when the package does not open, else the read's (100,
// 100003 and 1001 give the found scans; any other gives none).
std::vector<std::wstring> readProjectInputScans(const std::wstring& path, Foundation::QvCode& code);

class ExtractProjectFileWorker : public Foundation::QvIThreadWorker {
 public:
  // Without a recogniser the converter's is used; without a sink placements
  // are dropped.
  explicit ExtractProjectFileWorker(ScanPlacementSink placements = {},
                                    ProjectFileRecogniser recognise = recogniseProjectFileWithConverter);

  void run() override;
  void stop() override {}

  Foundation::QvBuffer<Foundation::QvString> inputs;
  Foundation::QvBuffer<Foundation::QvString> outputs;
  uint8_t done = 0;

 private:
  bool hasOutput(const Foundation::QvString& path) const;

  ScanPlacementSink placements_;
  ProjectFileRecogniser recognise_;
};

class ImportingOverwriteChecker : public Foundation::QvIThreadWorker {
 public:
  static constexpr uint32_t kNameConflict = 1;

  // For a scan input: item is the input, path the scan file its name would
  // get. For a project input: item is the project's scan file whose name
  // collides, path the project file.
  struct ConflictRecord {
    std::wstring item;
    uint32_t kind = kNameConflict;
    std::wstring path;
    bool operator==(const ConflictRecord&) const = default;
  };

  // Without a lister the project's document is read (listProjectScanFiles).
  explicit ImportingOverwriteChecker(ProjectScanLister listProjectScans = listProjectScanFiles);

  void run() override;
  void stop() override {}

  // Whether a record is a project input's conflict (its path is the
  // project file, not a scan file).
  static bool isProjectConflict(const ConflictRecord& record);

  std::wstring outputFolder;
  std::vector<std::wstring> reservedNames;
  std::vector<std::wstring> existingNames;
  std::vector<std::wstring> inputs;
  uint8_t done = 0;
  std::vector<std::wstring> existingScanFiles;
  // Names taken as they are (the shots of the project).
  std::vector<std::wstring> existingShotNames;
  std::vector<ConflictRecord> nameConflicts;
  int32_t queuedCount = 0;

 private:
  void checkScanInput(const std::wstring& input);
  void checkProjectInput(const std::wstring& input);
  bool isTaken(const std::wstring& name) const;
  void reserve(const std::wstring& name);
  void addExisting(const std::wstring& name);

  ProjectScanLister listProjectScans_;
  // The lower-cased names of reservedNames and existingNames.
  std::unordered_set<std::wstring> taken_;
};

// The scan names the import library gives a file: its recorded sub-scans,
// else its supported base name.
std::vector<std::wstring> scanNamesOf(const std::wstring& path);

}  // namespace Korveth::Nexmora::ImportExport::ImportService
