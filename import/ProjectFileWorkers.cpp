/*
 * Turns project inputs into scan files and finds scan names that collide before an import writes
 * them. Both workers read public fields the caller fills beforehand, do everything inside run(),
 * and set done to 1 last, even when the checker has nothing to do. Extraction asks a recogniser
 * callback what counts as a project, while the checker goes by the ".qvp" ending and gets the
 * scans from a lister callback. The checker gathers names in one case-folded set, so the order of
 * its inputs decides which one is reported.
 */
#include "import/ProjectFileWorkers.h"

#include <memory>

#include "annotations/QvProjectInfoMgr.h"
#include "importlibrary/ImportUtils.h"
#include "importlibrary/PointCloudConverter.h"
#include "package/ProjectPackage.h"
#include "platform/common/QvCode.h"
#include "platform/filesystem/QvFileSystem.h"
#include "project/QvProjectData.h"

namespace Korveth::Nexmora::ImportExport::ImportService {

using Foundation::QvFileSystem;
using Foundation::QvString;

namespace {

// Insertions into taken_ and lookups both go through this, so "Scan1" and "SCAN1" share one key
// while the name lists keep the spelling they were given.
std::wstring folded(const std::wstring& name) { return QvString(name).toLower().str(); }

bool isProjectPath(const std::wstring& path) { return QvString(path).endsWith(L".qvp", true); }

}  // namespace

bool recogniseProjectFileWithConverter(const std::wstring& path, ProjectFileContents& contents) {
  if (!PointCloudConverter::isProjectFile(path)) return false;
  contents = ProjectFileContents{};
  return true;
}

std::vector<std::wstring> listProjectScanFiles(const std::wstring& projectPath) {
  if (!isProjectPath(projectPath) || !QvFileSystem::isFile(projectPath)) return {};
  Foundation::QvCode code = Foundation::QV_FAILURE;
  std::vector<std::wstring> files = readProjectInputScans(projectPath, code);
  // Stricter than readProjectInputScans: a read ending in QV_OLDER_SCAN_SUBVERSION still gives
  // scans there but an empty list here.
  if (code != Foundation::QV_SUCCESS) files.clear();
  return files;
}

std::vector<std::wstring> readProjectInputScans(const std::wstring& path, Foundation::QvCode& code) {
  std::vector<std::wstring> files;
  Data::ProjectPackage* package = Data::makeProjectPackage(path);
  if (package == nullptr) {
    code = Foundation::QV_OUT_OF_MEMORY;
    return files;
  }
  // The package is opened for reading only: nothing is written beside it.
  package->readOnly = true;
  code = Data::openProjectPackageChecked(*package);
  if (code == Foundation::QV_SUCCESS) {
    // A state of its own, so that reading the records leaves the project
    // being built alone.
    auto state = std::make_unique<Data::QvProjectData>();
    // The manager gets a raw pointer to the state, so the state is declared first and outlives it;
    // both are gone before the package is closed.
    Data::QvProjectInfoMgr info(state.get(), path);
    code = info.readScanNodes(package);
    if (code == Foundation::QV_SUCCESS || code == Foundation::QV_OLDER_SCAN_SUBVERSION ||
        code == Foundation::QV_FILE_NOT_FOUND) {
      for (const Engine::VoxelTreeNode& scan : info.scans)
        if (scan.found && !scan.filePath.empty()) files.push_back(scan.filePath);
    }
  }
  // Reached after a failed open as well, so each package made is closed and then deleted.
  Data::closeProjectPackage(*package);
  Data::deleteProjectPackage(package);
  return files;
}

std::vector<std::wstring> scanNamesOf(const std::wstring& path) {
  ImportFileManager& manager = ImportUtils::getImportFileManager();
  // The answer depends on what the file manager has recorded so far; ExtractProjectFileWorker::run
  // registers sub-scans there, and a file not known as a parent counts as a single name.
  if (manager.isSubScanParentFile(path)) return manager.getSubScans(path);
  return {ImportUtils::getSupportedBasename(path)};
}

// ---- ExtractProjectFileWorker ----

ExtractProjectFileWorker::ExtractProjectFileWorker(ScanPlacementSink placements, ProjectFileRecogniser recognise)
    : placements_(std::move(placements)), recognise_(std::move(recognise)) {}

bool ExtractProjectFileWorker::hasOutput(const QvString& path) const {
  for (const QvString& output : outputs)
    if (output.isEqualTo(path, true)) return true;
  return false;
}

void ExtractProjectFileWorker::run() {
  for (const QvString& input : inputs) {
    ProjectFileContents project;
    if (recognise_ && recognise_(input.str(), project)) {
      for (size_t s = 0; s < project.scanFiles.size(); ++s) {
        const QvString scan(project.scanFiles[s]);
        // A scan already in the outputs is skipped before its placement is handed over, so the
        // first project that lists it decides where it goes.
        if (!QvFileSystem::exists(scan.view()) || hasOutput(scan)) continue;
        outputs.append(scan);
        if (!project.hasPlacements || !placements_) continue;
        ScanPlacement placement;
        // The arrays may be shorter than the scan list: with three scans and two rotations, the
        // third keeps the default 0, 0, 0. Scale is not set here and stays 1.
        if (s < project.rotations.size()) placement.rotation = project.rotations[s];
        if (s < project.translations.size()) placement.translation = project.translations[s];
        placements_(ImportUtils::getSupportedBasename(scan.str()), placement);
      }
    } else if (!hasOutput(input)) {
      outputs.append(input);
    }
  }
  ImportFileManager& manager = ImportUtils::getImportFileManager();
  for (const QvString& output : outputs) manager.addSubScans(output.str());
  done = 1;
}

// ---- ImportingOverwriteChecker ----

ImportingOverwriteChecker::ImportingOverwriteChecker(ProjectScanLister listProjectScans)
    : listProjectScans_(std::move(listProjectScans)) {}

bool ImportingOverwriteChecker::isProjectConflict(const ConflictRecord& record) { return isProjectPath(record.path); }

bool ImportingOverwriteChecker::isTaken(const std::wstring& name) const { return taken_.count(folded(name)) != 0; }

void ImportingOverwriteChecker::reserve(const std::wstring& name) {
  reservedNames.push_back(name);
  taken_.insert(folded(name));
}

void ImportingOverwriteChecker::addExisting(const std::wstring& name) {
  existingNames.push_back(name);
  taken_.insert(folded(name));
}

void ImportingOverwriteChecker::run() {
  // At least one input must follow the queued ones: a queuedCount of 2 with 2 inputs ends here,
  // leaving the name lists as they were.
  if (queuedCount < 0 || size_t(queuedCount) >= inputs.size() || inputs.empty() || outputFolder.empty()) {
    done = 1;
    return;
  }
  reservedNames.clear();
  existingNames.clear();
  taken_.clear();
  // Queued inputs claim their names unchecked. With queuedCount 2 and 5 inputs, 0 and 1 only
  // reserve, and 2 to 4 are checked against them and the existing scans.
  for (size_t i = 0; i < size_t(queuedCount); ++i)
    for (const std::wstring& name : scanNamesOf(inputs[i])) reserve(name);
  for (const std::wstring& file : existingScanFiles) addExisting(ImportUtils::getSupportedBasename(file));
  for (const std::wstring& name : existingShotNames) addExisting(name);
  for (size_t i = size_t(queuedCount); i < inputs.size(); ++i) {
    if (isProjectPath(inputs[i])) checkProjectInput(inputs[i]);
    else checkScanInput(inputs[i]);
  }
  done = 1;
}

void ImportingOverwriteChecker::checkScanInput(const std::wstring& input) {
  for (const std::wstring& name : scanNamesOf(input)) {
    // Reserving at once makes names within one file collide too: sub-scans "a" and "A" give one
    // reservation and one conflict.
    if (!isTaken(name)) reserve(name);
    else nameConflicts.push_back({input, kNameConflict, QvFileSystem::combine(outputFolder, name + L".qvs")});
  }
}

void ImportingOverwriteChecker::checkProjectInput(const std::wstring& input) {
  const std::vector<std::wstring> scans = listProjectScans_ ? listProjectScans_(input) : std::vector<std::wstring>{};
  if (scans.empty()) return;
  bool conflicted = false;
  // All scans are tested before any name is added, so scans of the same project never conflict
  // with each other. If "B" of a project holding "A" and "B" is taken, only "B" is recorded and
  // "A" stays free for later inputs.
  for (const std::wstring& scan : scans) {
    if (!isTaken(ImportUtils::getSupportedBasename(scan))) continue;
    nameConflicts.push_back({scan, kNameConflict, input});
    conflicted = true;
  }
  if (conflicted) return;
  for (const std::wstring& scan : scans) addExisting(ImportUtils::getSupportedBasename(scan));
}

}  // namespace Korveth::Nexmora::ImportExport::ImportService
