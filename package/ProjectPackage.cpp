#include "package/ProjectPackage.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <locale.h>
#include <tuple>

#include "document/CqvpDocument.h"
#include "document/CqvpElements.h"
#include "document/CqvpParser.h"
#include "document/CxmlFormatter.h"
#include "package/ProjectXmlNormalizer.h"
#include "platform/common/QvUtf8.h"
#include "platform/common/QvUUID.h"
#include "platform/filesystem/QvFileSystem.h"
#include "platform/filesystem/QvReplacingFile.h"
#include "platform/io/ZipArchive.h"

namespace Korveth::Nexmora::Data {

using fsys = Foundation::QvFileSystem;
using Foundation::QvUUID;

namespace {

const wchar_t* const kTemporarySubfolder = L"Korveth/ORVANE";

std::wstring backupPrefix(const ProjectPackage& package) {
  QvString support;
  getProjectSupportFolder(package.packagePath, support);
  return fsys::combine(support.str(), fsys::filename(package.packagePath.str()) + L".bk");
}

std::wstring backupPath(const std::wstring& prefix, int n) { return prefix + std::to_wstring(n); }

// Removes everything in the temporary folder but `keep`, so that a later
// extraction attempt never finds files of an earlier, failed one.
void clearTemporaryFolder(const ProjectPackage& package, const std::wstring& keep) {
  for (const std::wstring& entry : fsys::list(package.temporaryFolder.str(), false)) {
    if (entry != keep) fsys::removeAll(entry);
  }
}

// Reads a number the way atof does in the "C" locale: leading white space, an
// optional sign, the longest prefix strtod accepts (decimal, hexadecimal,
// "inf", "nan"); 0 when there is none, +-HUGE_VAL when it overflows.
double leadingNumber(const std::wstring& text) {
  static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const std::string narrow = Foundation::toUtf8(text);
  if (cLocale == static_cast<locale_t>(0)) return 0.0;
  return ::strtod_l(narrow.c_str(), nullptr, cLocale);
}

// A double truncated towards zero into an int: values beyond the int range
// give its ends, and a NaN (no number at all) gives 0.
int truncateClamped(double value) {
  if (std::isnan(value)) return 0;
  if (value >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (value <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

}  // namespace

void CqvpDocumentDeleter::operator()(CqvpDocument* document) const noexcept { delete document; }

ProjectPackage* makeProjectPackage(const std::wstring& packagePath) {
  // The hooks answer null when they cannot allocate; no constructor runs then.
  auto* package = new ProjectPackage();
  if (package == nullptr) return nullptr;
  try {
    package->packagePath = QvString(packagePath);
    package->documentId = QvString(QvUUID().getWString());
  } catch (const std::bad_alloc&) {
    delete package;
    return nullptr;
  }
  return package;
}

void deleteProjectPackage(ProjectPackage*& package) {
  delete package;  // its document goes with it
  package = nullptr;
}

void closeProjectPackage(ProjectPackage& package) {
  if (!package.temporaryFolder.isEmpty()) fsys::removeAll(package.temporaryFolder.str());
  package.temporaryFolderLock.release();
  package.isOpen = false;
  package.temporaryFolderReady = false;
  package.document.reset();
}

namespace {
// Makes a fresh temporary folder for the record, removing one it made before.
bool makeTemporaryFolder(ProjectPackage& package) {
  if (!package.temporaryFolder.isEmpty() && fsys::isDirectory(package.temporaryFolder.str()))
    fsys::removeAll(package.temporaryFolder.str());
  std::wstring folder = fsys::createWorkingTempDirectory(kTemporarySubfolder, package.temporaryFolderLock);
  if (folder.empty()) return false;
  package.temporaryFolder = QvString(folder);
  return true;
}
}  // namespace

QvCode prepareTemporaryFolder(ProjectPackage& package) {
  if (package.temporaryFolderReady) return Foundation::QV_SUCCESS;
  if (!makeTemporaryFolder(package)) return Foundation::QV_FAILURE;
  package.temporaryFolderReady = true;
  package.isOpen = false;
  return Foundation::QV_SUCCESS;
}

QvCode openProjectPackage(ProjectPackage& package) {
  if (package.isOpen && !package.documentPath.empty()) return Foundation::QV_SUCCESS;
  const std::wstring& path = package.packagePath.str();
  if (path.empty() || fsys::lowercaseExtension(path) != L".qvp") return Foundation::QV_WRONG_FILE_TYPE;
  if (!makeTemporaryFolder(package)) return Foundation::QV_FAILURE;
  package.temporaryFolderReady = true;

  const std::wstring workingCopy = fsys::combine(package.temporaryFolder.str(), QvUUID().toLegacyString() + L".qvp");
  bool unpacked = false;
  if (fsys::copyFile(path, workingCopy, true)) {
    fsys::makeWritable(workingCopy);
    unpacked = extractZipArchiveChecked(workingCopy, package.temporaryFolder.str()).ok();
  }
  if (!unpacked && !restoreProjectFromBackup(package, workingCopy)) {
    closeProjectPackage(package);
    return Foundation::QV_FAILURE;
  }
  fsys::remove(workingCopy);

  package.documentPath.clear();
  for (const std::wstring& file : listProjectPackageFiles(package)) {
    if (fsys::lowercaseExtension(file) == L".xml") {
      package.documentPath = file;
      break;
    }
  }
  if (package.documentPath.empty()) {
    closeProjectPackage(package);
    return Foundation::QV_FAILURE;
  }

  // Number reading and writing below is independent of the process locale.
  int normalized = normalizeProjectXmlForLoad(package.documentPath);
  if (normalized == kNormalizedForLoad || normalized == kNormalizerDepthExceeded) {
    if (!parseProjectDocument(package, package.documentPath)) return Foundation::QV_FAILURE;
    package.isOpen = true;
    return Foundation::QV_SUCCESS;
  }
  closeProjectPackage(package);
  return Foundation::QV_INVALID_FILE;
}

bool restoreProjectFromBackup(ProjectPackage& package, const std::wstring& workingCopy) {
  const std::wstring prefix = backupPrefix(package);
  for (int n = 3; n >= 1; --n) {
    const std::wstring backup = backupPath(prefix, n);
    if (!fsys::exists(backup)) continue;
    clearTemporaryFolder(package, workingCopy);
    // A copy that fails is this machine's fault (disk, temporary folder), not the
    // backup's: the backup stays and the next one is tried.
    if (!fsys::copyFile(backup, workingCopy, true)) continue;
    fsys::makeWritable(workingCopy);
    const QvStatus result = extractZipArchiveChecked(workingCopy, package.temporaryFolder.str());
    if (result.ok()) {
      if (!package.readOnly) fsys::copyFile(backup, package.packagePath.str(), true);
      return true;
    }
    if (result == QvStatusCode::Corrupt) fsys::remove(backup);
  }
  return false;
}

bool parseProjectDocument(ProjectPackage& package, const std::wstring& xmlPath) {
  package.document.reset(new CqvpDocument());
  bool ok = false;
  if (package.document != nullptr) {
    CqvpParser parser;
    parser.setLeftOutTopChildren(package.leftOutTopChildren);
    ok = parser.parse(xmlPath, package.document.get());
  }
  if (!ok) closeProjectPackage(package);
  return ok;
}

QvCode openProjectPackageChecked(ProjectPackage& package) {
  if (openProjectPackage(package) != Foundation::QV_SUCCESS || package.document == nullptr ||
      package.document->getRoot() == nullptr)
    return Foundation::QV_PROJECT_PACKAGE_UNOPENABLE;
  CqvpKorveth* root = package.document->typedRoot;
  if (root == nullptr) {
    // Another element stands at the top: this is no project document.
    closeProjectPackage(package);
    return Foundation::QV_PROJECT_PACKAGE_UNOPENABLE;
  }
  std::tuple<int, int, int> version, oldest;
  if (const CqvpProjectMetaData* meta = root->ProjectMetaData) {
    version = {meta->MajorVersion, meta->MinorVersion, meta->PatchVersion};
    oldest = {meta->OldestCompatibleReaderMajorVersion, meta->OldestCompatibleReaderMinorVersion,
              meta->OldestCompatibleReaderPatchVersion};
  } else {
    // "1.6" gives 1.6.0 and "1.65" too; a version beyond the int range
    // ("1e300", "inf") is newer than any reader, one without a number
    // ("nan", text) older than any document.
    const double v = leadingNumber(root->Version);
    const int major = truncateClamped(v);
    const int minor = std::isfinite(v) ? truncateClamped((v - double(major)) * 10.0) : 0;
    version = {major, minor, 0};
    oldest = {1, 0, 0};
  }
  const std::tuple<int, int, int> reader{kReaderMajor, kReaderMinor, kReaderPatch};
  if (version < std::tuple<int, int, int>{1, 0, 0}) {
    closeProjectPackage(package);
    return Foundation::QV_PROJECT_TOO_OLD;
  }
  if (version <= reader || oldest <= reader) return Foundation::QV_SUCCESS;
  closeProjectPackage(package);
  return Foundation::QV_PROJECT_NEEDS_NEWER_READER;
}

QvCode createProjectDocument(ProjectPackage& package) {
  if (package.isOpen) return Foundation::QV_SUCCESS;
  if (prepareTemporaryFolder(package) != Foundation::QV_SUCCESS) return Foundation::QV_FAILURE;
  package.document.reset(new CqvpDocument());
  if (package.document == nullptr) return Foundation::QV_FAILURE;
  auto* root = new CqvpKorveth();
  if (root == nullptr) return Foundation::QV_FAILURE;
  if (package.document->getRoot() == nullptr && package.document->setRoot(root)) {
    package.document->typedRoot = root;
  } else {
    delete root;
    return Foundation::QV_FAILURE;
  }
  root->Version = std::to_wstring(1) + L"." + std::to_wstring(0);
  package.isOpen = true;
  return Foundation::QV_SUCCESS;
}

bool writeProjectDocument(ProjectPackage& package, const std::wstring& xmlPath) {
  if (package.document == nullptr) return false;
  bool ok;
  {
    std::ofstream out(Foundation::toUtf8(xmlPath), std::ios::out | std::ios::trunc);
    out.precision(kProjectDocumentPrecision);
    ok = out.is_open();
    if (ok) {
      CxmlFormatter formatter(out);
      ok = formatter.formatDocument(*package.document);
    }
    out.close();
    ok = ok && !out.fail();
  }
  package.document.reset();
  return ok;
}

QvCode zipProjectFolder(ProjectPackage& package, const std::wstring& archivePath) {
  const std::wstring documentName = package.documentId.str() + L".xml";
  bool first = true;
  for (const std::wstring& file : listProjectPackageFiles(package)) {
    if (!fsys::isFile(file)) continue;  // folders are never stored
    std::wstring ext = fsys::lowercaseExtension(file);
    if (ext == L".qvp") continue;
    if (ext == L".xml" && fsys::filename(file) != documentName) continue;
    if (!zipFileIntoArchive(archivePath, file, !first)) return Foundation::QV_FAILURE;
    first = false;
  }
  return Foundation::QV_SUCCESS;
}

void rotateProjectBackups(ProjectPackage& package) {
  const std::wstring& current = package.packagePath.str();
  QvString support;
  if (getProjectSupportFolder(package.packagePath, support) != Foundation::QV_SUCCESS || !fsys::isFile(current)) return;
  const std::wstring prefix = backupPrefix(package);
  for (int n = 1; n <= 3; ++n) {
    if (!fsys::exists(backupPath(prefix, n))) {
      fsys::copyFile(current, backupPath(prefix, n), true);
      return;
    }
  }
  // All three exist: the copy of the package is made first, under a
  // temporary name it holds, so that a failure to make it leaves the three
  // backups as they were and a save killed meanwhile leaves a stale file.
  const std::wstring newest = backupPath(prefix, 3);
  const std::wstring staged = Foundation::fromUtf8(Foundation::temporaryNameBeside(Foundation::toUtf8(newest)));
  Foundation::WorkingLock held;
  if (!fsys::copyToWorkingFile(current, staged, held)) return;
  fsys::rename(backupPath(prefix, 2), backupPath(prefix, 1));
  fsys::rename(newest, backupPath(prefix, 2));
  if (!fsys::rename(staged, newest)) fsys::remove(staged);
}

void removeStaleSaveFiles(const std::wstring& packagePath) {
  const std::string name = Foundation::toUtf8(fsys::filename(packagePath));
  if (name.empty()) return;
  const std::string stagedStart = "." + name + ".";
  const std::string stagedEnd = ".saving";
  fsys::removeStaleWorkingFiles(fsys::parentPath(packagePath), [&](const std::string& entry) {
    const bool staged = entry.size() > stagedStart.size() + stagedEnd.size() &&
                        entry.compare(0, stagedStart.size(), stagedStart) == 0 &&
                        entry.compare(entry.size() - stagedEnd.size(), stagedEnd.size(), stagedEnd) == 0;
    return staged || Foundation::isTemporaryNameOf(entry, name);
  });
  QvString support;
  if (getProjectSupportFolder(QvString(packagePath), support) == Foundation::QV_SUCCESS) {
    fsys::removeStaleWorkingFiles(support.str(), [&](const std::string& entry) {
      for (int n = 1; n <= 3; ++n)
        if (Foundation::isTemporaryNameOf(entry, name + ".bk" + std::to_string(n))) return true;
      return false;
    });
  }
  fsys::removeStaleWorkingTempDirectories(kTemporarySubfolder);
}

QvCode saveProjectPackage(ProjectPackage& package) {
  // What an earlier save of this package left when its process died.
  removeStaleSaveFiles(package.packagePath.str());
  if (createProjectDocument(package) != Foundation::QV_SUCCESS) {
    closeProjectPackage(package);
    return Foundation::QV_FAILURE;
  }
  const std::wstring folder = package.temporaryFolder.str();
  const std::wstring xmlPath = fsys::combine(folder, package.documentId.str() + L".xml");
  if (!writeProjectDocument(package, xmlPath) || !normalizeProjectXmlForSave(xmlPath)) {
    closeProjectPackage(package);
    return Foundation::QV_FAILURE;
  }
  const std::wstring archive = fsys::combine(folder, L"temp.qvp");
  if (zipProjectFolder(package, archive) != Foundation::QV_SUCCESS || !fsys::isFile(archive)) {
    closeProjectPackage(package);
    return Foundation::QV_FAILURE;
  }

  // The new archive is first moved beside the package (a copy when the temporary
  // folder lies on another file system), its data on disk and held as a
  // working file. Only once it stands there complete are the backups rotated
  // and the package replaced by a rename within its folder, which is synced.
  const std::wstring& target = package.packagePath.str();
  const std::wstring staged = fsys::combine(
      fsys::parentPath(target), L"." + fsys::filename(target) + L"." + package.documentId.str() + L".saving");
  Foundation::WorkingLock held;
  if (!fsys::moveToWorkingFile(archive, staged, held)) {
    closeProjectPackage(package);
    return Foundation::QV_FAILURE;
  }
  rotateProjectBackups(package);
  if (fsys::rename(staged, target)) {
    closeProjectPackage(package);
    return Foundation::QV_SUCCESS;
  }
  fsys::remove(staged);
  const std::wstring prefix = backupPrefix(package);
  for (int n = 3; n >= 1; --n) {
    if (fsys::exists(backupPath(prefix, n))) {
      fsys::copyFile(backupPath(prefix, n), target, true);
      break;
    }
  }
  closeProjectPackage(package);
  return Foundation::QV_FAILURE;
}

QvCode getProjectSupportFolder(const QvString& projectPath, QvString& folder) {
  if (projectPath.isEmpty()) return Foundation::QV_WRONG_FILE_TYPE;
  const std::wstring& path = projectPath.str();
  folder = QvString(fsys::combine(fsys::parentPath(path), fsys::basename(path) + L" Support"));
  return fsys::isDirectory(folder.str()) ? Foundation::QV_SUCCESS : Foundation::QV_NOT_A_DIRECTORY;
}

QvCode getTemporaryCacheFolder(const QvString& projectPath, QvString& folder) {
  if (projectPath.isEmpty()) return Foundation::QV_WRONG_FILE_TYPE;
  QvString support;
  getProjectSupportFolder(projectPath, support);
  folder = QvString(fsys::combine(support.str(), L"Temporary Cache Files"));
  return fsys::isDirectory(folder.str()) ? Foundation::QV_SUCCESS : Foundation::QV_NOT_A_DIRECTORY;
}

std::wstring getPackagePreviewPath(ProjectPackage& package) {
  if (prepareTemporaryFolder(package) != Foundation::QV_SUCCESS) return {};
  return package.temporaryFolder.str() + L"/" + package.documentId.str() + L".jpg";
}

std::vector<std::wstring> listProjectPackageFiles(ProjectPackage& package) {
  return fsys::list(package.temporaryFolder.str(), false);
}

}  // namespace Korveth::Nexmora::Data
