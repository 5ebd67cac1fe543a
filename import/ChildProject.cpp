// QvProjectImporter::createChildProject: a new project from some scans of
// an existing one. The chosen scans' files are imported as any scan files
// would be (with the parent's shot identifiers handed to the import); the
// child is then reopened and given the parent's placement: its UCS and
// project-to-survey transforms and every scan's full transform.
#include "import/ChildProject.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "import/ImporterProjectState.h"
#include "import/QvProjectImporterImpl.h"
#include "importlibrary/ImportFileManager.h"
#include "importlibrary/ImportUtils.h"
#include "importlibrary/MadeFolders.h"
#include "package/ProjectPackage.h"
#include "platform/common/QvTransform.h"
#include "platform/common/QvUtf8.h"
#include "platform/common/QvUUID.h"
#include "platform/data/QvShot.h"
#include "platform/filesystem/QvFileSystem.h"
#include "project/QvProjectImpl.h"
#include "project/QvScanImpl.h"
#include "QvProject.h"
#include "QvProjectImporter.h"
#include "QvScan.h"

namespace Korveth::Nexmora::Data {

using Foundation::QvBuffer;
using Foundation::QvCode;
using Foundation::QvFileSystem;
using Foundation::QvString;
using Foundation::QvTransform;
using Foundation::QvUUID;
using ImportExport::ImporterProjectState;
using ImportExport::MadeFolders;

namespace {

std::atomic<ChildProjectReopenHook> reopenHook{nullptr};

// One chosen scan of the parent.
struct ScanDescriptor {
  QvUUID shotId = QvUUID::nil();  // nil: not structured, or no shot
  QvString name;                  // lower-cased node name
  QvString file;                  // the parent's file, or its copy
  QvTransform fullTransform;
  QvTransform originalTransform;  // of the structured shot; identity otherwise
};

// What the child takes over from the parent.
struct ProjectDescriptor {
  QvTransform ucsTransform;
  QvTransform surveyTransform;
  std::map<QvString, ScanDescriptor> scans;  // by lower-cased name; the first scan of a name
};

// The child's end of the import: reopen, place, copy the cache files, report.
struct ChildProjectRequest {
  bool copyCacheFiles = false;
  QvString parentPath;
  QvString childPath;
  QvProjectImporter::CompletionFunction completion = nullptr;
  std::shared_ptr<ProjectDescriptor> descriptor;
};

void report(QvProjectImporter::CompletionFunction completion, QvCode code,
            const QvBuffer<QvScanImportStatus>& statuses = {}) {
  if (completion == nullptr) return;
  try {
    completion(code, statuses);
  } catch (...) {
    // A host callback must not throw; nothing is left to do here.
  }
}

// The name a requested scan name stands for: its base name when it holds a
// ".", lower-cased.
QvString requestedName(const QvString& name) {
  if (name.str().find(L'.') == std::wstring::npos) return name.toLower();
  return QvString(QvFileSystem::basename(name.view())).toLower();
}

// Whether two existing regular files hold the same bytes.
bool sameContent(const std::wstring& a, const std::wstring& b) {
  if (!QvFileSystem::isFile(a) || !QvFileSystem::isFile(b)) return false;
  if (QvFileSystem::fileSize(a) != QvFileSystem::fileSize(b)) return false;
  std::ifstream first(Foundation::toUtf8(a), std::ios::binary);
  std::ifstream second(Foundation::toUtf8(b), std::ios::binary);
  if (!first || !second) return false;
  std::vector<char> x(1 << 20), y(1 << 20);
  for (;;) {
    first.read(x.data(), std::streamsize(x.size()));
    second.read(y.data(), std::streamsize(y.size()));
    const std::streamsize n = first.gcount();
    if (n != second.gcount()) return false;
    if (n == 0) return first.eof() && second.eof();
    if (std::memcmp(x.data(), y.data(), size_t(n)) != 0) return false;
  }
}

// Copies `from` to `to` without replacing anything: an identical file at
// `to` is used as it is. 100; 1007 a different file is there; 101 the copy
// failed. Copies made go to `made`.
QvCode placeCopy(const std::wstring& from, const std::wstring& to, std::vector<std::wstring>& made) {
  if (ImportExport::anythingAt(to))
    return sameContent(from, to) ? Foundation::QV_SUCCESS : Foundation::QV_TARGET_EXISTS;
  if (!QvFileSystem::copyFile(from, to, false)) return Foundation::QV_FAILURE;
  made.push_back(to);
  return Foundation::QV_SUCCESS;
}

// The child's support folder and its cache folder, made when missing (with
// `made` taking what was made); false when either cannot be.
bool makeChildFolders(const QvString& childPath, MadeFolders& made, std::wstring& support, std::wstring& cache) {
  QvString supportFolder, cacheFolder;
  getProjectSupportFolder(childPath, supportFolder);
  getTemporaryCacheFolder(childPath, cacheFolder);
  if (supportFolder.isEmpty() || cacheFolder.isEmpty()) return false;
  support = supportFolder.str();
  cache = cacheFolder.str();
  return (QvFileSystem::isDirectory(support) || made.make(support)) &&
         (QvFileSystem::isDirectory(cache) || made.make(cache));
}

// Whether the file name begins with the identifier's text, ASCII letters
// compared without regard to case.
bool beginsWithId(const std::wstring& name, const std::wstring& id) {
  if (name.size() < id.size()) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    wchar_t a = name[i], b = id[i];
    if (a >= L'A' && a <= L'Z') a = wchar_t(a - L'A' + L'a');
    if (b >= L'A' && b <= L'Z') b = wchar_t(b - L'A' + L'a');
    if (a != b) return false;
  }
  return true;
}

// Copies the parent's cache files of the chosen shots (regular files of its
// cache folder named after a shot identifier) into the child's cache
// folder; files already there stay.
void copyCacheFiles(const ChildProjectRequest& request) {
  QvString parentCache;
  getTemporaryCacheFolder(request.parentPath, parentCache);
  if (parentCache.isEmpty() || !QvFileSystem::isDirectory(parentCache.view())) return;
  MadeFolders made;
  std::wstring support, cache;
  if (!makeChildFolders(request.childPath, made, support, cache)) return;
  made.keep();
  const std::vector<std::wstring> names = QvFileSystem::listFilenames(parentCache.view());
  for (const auto& [key, scan] : request.descriptor->scans) {
    if (scan.shotId.isNil()) continue;
    const std::wstring id = scan.shotId.getWString();
    for (const std::wstring& name : names) {
      const std::wstring from = QvFileSystem::combine(parentCache.view(), name);
      if (beginsWithId(name, id) && QvFileSystem::isFile(from))
        QvFileSystem::copyFile(from, QvFileSystem::combine(cache, name), false);
    }
  }
}

// The descriptor of a child scan: the one of its file, else the one of its
// name.
const ScanDescriptor* descriptorOf(const ProjectDescriptor& descriptor, QvScan& scan) {
  const QvString file = scan.getFilePath();
  for (const auto& [key, entry] : descriptor.scans)
    if (!file.isEmpty() && (entry.file == file || QvFileSystem::equivalent(entry.file.view(), file.view())))
      return &entry;
  const auto named = descriptor.scans.find(scan.getName().toLower());
  return named != descriptor.scans.end() ? &named->second : nullptr;
}

// Reopens the child and gives it the parent's placement; the code of the
// reopening, or of the save when the placement could not be saved.
QvCode placeChild(const ChildProjectRequest& request) {
  QvCode loaded = Foundation::QV_FAILURE;
  auto child =
      QvProject::loadFromFile(request.childPath, QV_FILE_ACCESS_READ_WRITE, QV_PROJECT_WITHOUT_USER_EDITS, loaded);
  if (!child) return loaded == Foundation::QV_SUCCESS ? Foundation::QV_FAILURE : loaded;
  const ProjectDescriptor& descriptor = *request.descriptor;
  child->setUCSTransform(descriptor.ucsTransform);
  child->setProjectToSurveyPointsTransform(descriptor.surveyTransform);
  for (int i = 0; i < child->getNumberOfScans(); ++i) {
    auto scan = child->getScanAt(i);
    if (!scan) continue;
    const ScanDescriptor* entry = descriptorOf(descriptor, *scan);
    if (entry == nullptr) continue;
    scan->setFullTransform(entry->fullTransform);
    if (std::shared_ptr<QvLaserShot> shot = scan->isStructured() ? scan->getImpl()->getLaserShot() : nullptr)
      shot->setOriginalTransform(entry->originalTransform);
  }
  // The placement is what makes the child's scans lie where they lay in the
  // parent: a child whose placement was not saved is not reported as made.
  if (ChildProjectReopenHook hook = reopenHook.load()) hook(*child);
  const QvCode saved = child->save();
  if (saved == Foundation::QV_SUCCESS) return Foundation::QV_SUCCESS;
  return saved == QvCode(-1) ? Foundation::QV_FAILURE : saved;
}

void completeChild(const ChildProjectRequest& request, QvCode code, const QvBuffer<QvScanImportStatus>& statuses) {
  if (code != Foundation::QV_SUCCESS) {
    report(request.completion, code, statuses);
    return;
  }
  QvCode result = Foundation::QV_FAILURE;
  try {
    result = placeChild(request);
    if (request.copyCacheFiles) copyCacheFiles(request);
  } catch (const std::bad_alloc&) {
    result = Foundation::QV_OUT_OF_MEMORY;
  } catch (...) {
    result = Foundation::QV_FAILURE;
  }
  report(request.completion, result, statuses);
}

// A descriptor entry for a scan of the parent.
ScanDescriptor describe(QvScan& scan, const QvString& name) {
  ScanDescriptor entry;
  entry.name = name;
  entry.file = scan.getFilePath();
  if (!scan.getFullTransform(entry.fullTransform)) entry.fullTransform = QvTransform::identity();
  entry.originalTransform = QvTransform::identity();
  if (std::shared_ptr<QvLaserShot> shot = scan.isStructured() ? scan.getImpl()->getLaserShot() : nullptr) {
    entry.shotId = shot->getShotId();
    entry.originalTransform = shot->getOriginalTransform();
  }
  return entry;
}

}  // namespace

void setChildProjectReopenHook(ChildProjectReopenHook hook) { reopenHook.store(hook); }

void QvProjectImporter::createChildProject(const QvString& parentPath, const QvBuffer<QvString>& scanNames,
                                           bool copyScans, bool copyCacheFiles, ProgressFunction progress,
                                           CompletionFunction completion) {
  try {
    const QvString childPath = impl_->getProjectPath();
    if (parentPath.isEmpty()) return report(completion, Foundation::QV_INVALID_ARGUMENT);
    if (!QvFileSystem::exists(parentPath.view())) return report(completion, Foundation::QV_FILE_NOT_FOUND);
    if (scanNames.empty()) return report(completion, Foundation::QV_INVALID_ARGUMENT);
    if (childPath.isEmpty() || QvFileSystem::lowercaseExtension(childPath.view()) != L".qvp")
      return report(completion, Foundation::QV_INVALID_ARGUMENT);
    if (ImportExport::anythingAt(childPath.str())) return report(completion, Foundation::QV_TARGET_EXISTS);
    // Every refusal from here on takes back the folders made for the child.
    MadeFolders made;
    std::wstring folder = QvFileSystem::parentPath(childPath.view());
    if (folder.empty()) folder = QvFileSystem::currentPath();
    if (!QvFileSystem::isDirectory(folder) && (!made.make(folder) || !QvFileSystem::isDirectory(folder)))
      return report(completion, Foundation::QV_FOLDER_NOT_CREATED);
    if (!QvFileSystem::canWriteDirectory(folder)) return report(completion, Foundation::QV_READ_ONLY_TARGET);

    QvCode loaded = Foundation::QV_FAILURE;
    auto parent = QvProject::loadFromFile(parentPath, QV_FILE_ACCESS_READ_ONLY, QV_PROJECT_WITH_USER_EDITS, loaded);
    if (!parent) return report(completion, loaded == Foundation::QV_SUCCESS ? Foundation::QV_FAILURE : loaded);

    std::vector<QvString> wanted;
    for (const QvString& name : scanNames) wanted.push_back(requestedName(name));
    auto request = std::make_shared<ChildProjectRequest>();
    request->copyCacheFiles = copyCacheFiles;
    request->parentPath = parentPath;
    request->childPath = childPath;
    request->completion = completion;
    request->descriptor = std::make_shared<ProjectDescriptor>();
    ProjectDescriptor& descriptor = *request->descriptor;
    if (!parent->getUCSTransform(descriptor.ucsTransform)) descriptor.ucsTransform = QvTransform::identity();
    if (!parent->getProjectToSurveyPointsTransform(descriptor.surveyTransform))
      descriptor.surveyTransform = QvTransform::identity();

    QvBuffer<QvString> inputs;
    for (int i = 0; i < parent->getNumberOfScans(); ++i) {
      auto scan = parent->getScanAt(i);
      if (!scan) continue;
      const QvString name = scan->getName().toLower();
      bool chosen = false;
      for (const QvString& w : wanted) chosen = chosen || w == name;
      if (!chosen) continue;
      inputs.append(scan->getFilePath());
      if (descriptor.scans.find(name) == descriptor.scans.end()) descriptor.scans.emplace(name, describe(*scan, name));
    }
    if (descriptor.scans.empty()) return report(completion, Foundation::QV_INVALID_ARGUMENT);

    // The shared state is this importer's from here: no other import may
    // change the shot identifiers handed to this one.
    if (impl_->isRunning() || ImporterProjectState::acquire(impl_) != Foundation::QV_SUCCESS)
      return report(completion, Foundation::QV_IMPORT_RUNNING);
    // A refusal from here on discards the state (with the identifiers
    // handed to it), as every refused import does.
    struct StateHold {
      const void* user;
      bool held = true;
      ~StateHold() {
        if (held && ImporterProjectState::discard(user)) ImportExport::ImportUtils::getImportFileManager().reset();
      }
    } hold{impl_};

    std::vector<std::wstring> copies;
    const auto refuseCopy = [&](QvCode code) {
      for (const std::wstring& copy : copies) QvFileSystem::remove(copy);
      report(completion, code);
    };
    if (copyScans) {
      std::wstring support, cache;
      if (makeChildFolders(childPath, made, support, cache)) {
        inputs.clear();
        for (auto& [key, scan] : descriptor.scans) {
          const std::wstring copy = QvFileSystem::combine(support, QvFileSystem::filename(scan.file.view()));
          if (const QvCode code = placeCopy(scan.file.str(), copy, copies); code != Foundation::QV_SUCCESS)
            return refuseCopy(code);
          const std::wstring raster = QvFileSystem::replaceExtension(scan.file.view(), L".qvc");
          if (QvFileSystem::isFile(raster)) {
            const std::wstring rasterCopy = QvFileSystem::replaceExtension(copy, L".qvc");
            if (const QvCode code = placeCopy(raster, rasterCopy, copies); code != Foundation::QV_SUCCESS)
              return refuseCopy(code);
          }
          scan.file = QvString(copy);
          inputs.append(scan.file);
        }
      }
    }

    ImporterProjectState* state = ImporterProjectState::get();
    if (state == nullptr) return refuseCopy(Foundation::QV_FAILURE);
    auto& shotIds = state->getImportService().getShotIdsByName();
    shotIds.clear();
    for (const auto& [key, scan] : descriptor.scans)
      shotIds[QvString(ImportExport::ImportUtils::getSupportedBasename(scan.file.str()))] = scan.shotId;

    QvImportFilesSettings settings;
    settings.rangeClipEnabled = 1;
    settings.noiseFilterEnabled = 1;
    settings.noiseLevel = 0;
    settings.density = 0xFFFFFFFF;
    settings.refuseImport = 0;
    settings.filterFlag = 1;
    settings.createOverviewMaps = 0;
    // The parent is opened only for as long as the import is being set up.
    parent = {};
    made.keep();
    bool started = false;
    try {
      started = impl_->mainImport(inputs, settings, progress,
                                  [request](QvCode code, const QvBuffer<QvScanImportStatus>& statuses) {
                                    completeChild(*request, code, statuses);
                                  });
    } catch (const std::runtime_error&) {
      // Something appeared at the child path meanwhile and does not load.
      return refuseCopy(Foundation::QV_TARGET_EXISTS);
    }
    // The import holds the shared state now and discards it at its end.
    if (started) hold.held = false;
  } catch (const std::bad_alloc&) {
    report(completion, Foundation::QV_OUT_OF_MEMORY);
  } catch (...) {
    report(completion, Foundation::QV_FAILURE);
  }
}

}  // namespace Korveth::Nexmora::Data
