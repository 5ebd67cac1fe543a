#pragma once
// The project package: a ".qvp" ZIP archive of plain files holding one project
// document. Opening copies the package into its own temporary folder, unpacks it
// (falling back to the backups in the Support folder when that fails), normalises
// the XML text, parses it and checks its version. Saving writes the document into
// the temporary folder, normalises it, packs the folder, rotates the backups and
// moves the new archive over the package.
//
// Files around a package DIR/NAME.qvp:
//   DIR/NAME Support/                      Support folder (made elsewhere)
//   DIR/NAME Support/NAME.qvp.bk1..bk3     backups, 1 the oldest, 3 the newest
//   DIR/NAME Support/Temporary Cache Files cache folder (made elsewhere)
//   <temp>/Korveth/ORVANE/<unique>/        temporary folder of one record
//   DIR/.NAME.qvp.<document id>.saving     the new package of a save, staged
//
// The temporary folder and the staged package are working files: each holds
// its lock while in use, so that what a save killed midway left is known as
// stale. The next save of the package removes them, together with the
// temporary files of its backups and of the package no process holds, and
// every stale temporary folder of a package record.
#include <memory>
#include <string>
#include <vector>

#include "geometry/GeometryHooks.h"
#include "platform/common/QvCode.h"
#include "platform/common/QvString.h"
#include "platform/common/QvVersion.h"
#include "platform/filesystem/QvWorkingFiles.h"

class CqvpDocument;

namespace Korveth::Nexmora::Data {

using Foundation::QvCode;
using Foundation::QvString;

// Deletes a project document (its class frees it through the hooks).
struct CqvpDocumentDeleter {
  void operator()(CqvpDocument* document) const noexcept;
};
using CqvpDocumentPtr = std::unique_ptr<CqvpDocument, CqvpDocumentDeleter>;

struct ProjectPackage : QvHookAllocated {
  QvString packagePath;
  QvString temporaryFolder;   // empty until made
  QvString documentId;        // names the document and preview written at save
  std::wstring documentPath;  // the unpacked project document, or empty
  bool isOpen = false;
  bool temporaryFolderReady = false;
  CqvpDocumentPtr document;  // the parsed or created document, or null
  // An open for reading only never writes beside the package: a backup that
  // unpacks is used from the temporary folder but not copied over the package.
  bool readOnly = false;
  // Children of the project element that the parse leaves out of the tree,
  // for a reader that never looks at them (see CxmlParser). Empty: the whole
  // document is read.
  std::vector<std::wstring> leftOutTopChildren;
  // Held while the temporary folder is in use.
  Foundation::WorkingLock temporaryFolderLock;
};

// A new record for the package at `packagePath`; null when memory runs out.
ProjectPackage* makeProjectPackage(const std::wstring& packagePath);
// Frees the record and its document; the temporary folder stays (no longer
// held, so that a later save sweeps it).
void deleteProjectPackage(ProjectPackage*& package);
// Removes the temporary folder with its content, clears both flags, deletes the document.
void closeProjectPackage(ProjectPackage& package);

QvCode prepareTemporaryFolder(ProjectPackage& package);
// 100, 101 (cannot unpack, no ".xml", does not parse), 103 (not a ".qvp" path),
// 100001 (the normaliser cannot read the XML).
QvCode openProjectPackage(ProjectPackage& package);
// openProjectPackage plus the version check: 100, 100101 (older than 1.0.0),
// 100102 (needs a reader newer than this one), 100103 (does not open, no root).
QvCode openProjectPackageChecked(ProjectPackage& package);
bool restoreProjectFromBackup(ProjectPackage& package, const std::wstring& workingCopy);
bool parseProjectDocument(ProjectPackage& package, const std::wstring& xmlPath);
QvCode createProjectDocument(ProjectPackage& package);
// The significant digits of the doubles in a written project document.
inline constexpr int kProjectDocumentPrecision = 15;
// Writes the document (doubles with kProjectDocumentPrecision digits) and
// deletes it. False when there is no document or the file could not be
// written completely.
bool writeProjectDocument(ProjectPackage& package, const std::wstring& xmlPath);
// 100 or 101; a failed save leaves the package and its backups as they were.
QvCode saveProjectPackage(ProjectPackage& package);
QvCode zipProjectFolder(ProjectPackage& package, const std::wstring& archivePath);
void rotateProjectBackups(ProjectPackage& package);
// Removes the working files of the package at `packagePath` that no process
// holds (its staged packages, the temporary files of the package and of its
// backups) and the stale temporary folders of package records.
void removeStaleSaveFiles(const std::wstring& packagePath);

QvCode getProjectSupportFolder(const QvString& projectPath, QvString& folder);
QvCode getTemporaryCacheFolder(const QvString& projectPath, QvString& folder);
std::wstring getPackagePreviewPath(ProjectPackage& package);
std::vector<std::wstring> listProjectPackageFiles(ProjectPackage& package);

// The newest document version this reader accepts: the library's version.
constexpr int kReaderMajor = Foundation::kLibraryVersionMajor;
constexpr int kReaderMinor = Foundation::kLibraryVersionMinor;
constexpr int kReaderPatch = Foundation::kLibraryVersionPatch;

}  // namespace Korveth::Nexmora::Data
