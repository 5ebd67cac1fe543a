/*
 * Turns the paths of an import call into the files a job will convert, noting a status per input
 * name on the way. The steps run in a fixed order: plug-ins, collection, project extraction,
 * overlap check. Collected files go into the extraction worker's inputs, its outputs become the
 * job list, and the overlap check only removes from that list. The steps share one status table,
 * where a later step overwrites the code an earlier one wrote under the same name, so a file first
 * marked as taken can end as refused.
 */
#include "import/ImportJobPreparation.h"

#include <algorithm>
#include <unordered_set>

#include "import/ImportPluginFolders.h"
#include "importlibrary/FileReaderFactory.h"
#include "importlibrary/ImportCodecUtils.h"
#include "importlibrary/ImportUtils.h"
#include "platform/filesystem/QvFileSystem.h"

namespace Korveth::Nexmora::ImportExport::ImportService {

using Foundation::QvBuffer;
using Foundation::QvCode;
using Foundation::QvFileSystem;
using Foundation::QvString;

namespace {

// Only ASCII digits count, so digits of other scripts compare as ordinary characters.
bool isDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// The end of the run of digits that starts at `from`.
size_t digitRunEnd(const std::wstring& s, size_t from) {
  while (from < s.size() && isDigit(s[from])) ++from;
  return from;
}

// Stops at `end`, so a run made only of zeros leaves no significant digits: "0" and "000" tie.
size_t skipZeros(const std::wstring& s, size_t from, size_t end) {
  while (from < end && s[from] == L'0') ++from;
  return from;
}

// <0, 0 or >0 as `a` sorts before, with or after `b` in natural order,
// ties left as 0.
int naturalOrder(const std::wstring& a, const std::wstring& b) {
  // The two indices advance separately, because runs of equal value can differ in length, as in
  // "a01b" and "a1b".
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const wchar_t ca = Foundation::qvToLower(a[i]);
    const wchar_t cb = Foundation::qvToLower(b[j]);
    if (isDigit(ca) && isDigit(cb)) {
      const size_t endA = digitRunEnd(a, i), endB = digitRunEnd(b, j);
      const size_t firstA = skipZeros(a, i, endA), firstB = skipZeros(b, j, endB);
      const size_t lengthA = endA - firstA, lengthB = endB - firstB;
      // More significant digits means a larger number: for "scan9" and "scan10" the lengths are 1
      // and 2, so "scan9" sorts first. "scan007" also has length 1 and sorts before "scan10".
      if (lengthA != lengthB) return lengthA < lengthB ? -1 : 1;
      for (size_t k = 0; k < lengthA; ++k)
        if (a[firstA + k] != b[firstB + k]) return a[firstA + k] < b[firstB + k] ? -1 : 1;
      // The runs are equal in value here; both indices jump past their whole run, leading zeros
      // included, and the rest of the names decides.
      i = endA;
      j = endB;
      continue;
    }
    // The cast gives one order on every platform, since wchar_t is signed on some and unsigned on
    // others.
    if (ca != cb) return uint32_t(ca) < uint32_t(cb) ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

std::wstring folded(const std::wstring& path) { return QvString(path).toLower().str(); }

void removeAll(QvBuffer<QvString>& files, const std::wstring& path) {
  QvBuffer<QvString> kept;
  kept.reserve(files.size());
  for (QvString& file : files)
    if (file.str() != path) kept.append(std::move(file));
  files.swap(kept);
}

}  // namespace

// Serves as the predicate of std::sort, so it must be a strict order: two empty names, or two
// identical ones, give false both ways.
bool compareNatural(const QvString& a, const QvString& b) {
  if (a.isEmpty()) return !b.isEmpty();
  if (b.isEmpty()) return false;
  const int order = naturalOrder(a.str(), b.str());
  if (order != 0) return order < 0;
  // Separates names that tie in natural order: "a01" comes before "a1" because '0' is less than
  // '1', and "A" before "a".
  return a.str() < b.str();
}

std::vector<std::wstring> expandFolder(const std::wstring& folder) {
  if (folder.empty() || !QvFileSystem::isDirectory(folder)) return {};
  const std::vector<std::wstring> supported = ImportCodecUtils::getSupportedExtensions();
  std::vector<QvString> entries;
  for (std::wstring& entry : QvFileSystem::list(folder, false)) entries.emplace_back(std::move(entry));
  // Sorted before filtering, so the files returned keep this order whatever order the folder
  // listing had.
  std::sort(entries.begin(), entries.end(), compareNatural);
  std::vector<std::wstring> files;
  for (const QvString& entry : entries) {
    // The extension is tested first, so the disk is asked about the file type only for entries
    // that could be taken.
    const std::wstring extension = QvFileSystem::lowercaseExtension(entry.view());
    if (std::find(supported.begin(), supported.end(), extension) == supported.end()) continue;
    // Only regular files: a FIFO or a device would block the reader.
    if (QvFileSystem::isFile(entry.view())) files.push_back(entry.str());
  }
  return files;
}

bool readerTakes(const std::wstring& path) {
  const QvString name(path);
  for (const wchar_t* own : {L".qvs", L".qvc", L".qvp"})
    if (name.endsWith(own, true)) return true;
  if (getFormatFactory().hasReader(QvFileSystem::lowercaseExtension(path))) return true;
  return ImportCodecUtils::hasExternalParser(path);
}

std::wstring statusNameOf(const std::wstring& path) {
  // "/data/scans/" is recorded as "/data/scans" would be; the size test keeps a lone "/" from
  // becoming empty.
  std::wstring_view trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == L'/') trimmed.remove_suffix(1);
  return ImportUtils::getSupportedBasename(std::wstring(trimmed));
}

QvCode prepareInputFiles(const std::vector<std::wstring>& inputs, ImportStatusTable& statuses,
                         QvBuffer<QvString>& jobFiles) {
  jobFiles.clear();
  if (inputs.empty()) return Foundation::QV_FAILURE;
  std::vector<std::wstring> collected;
  bool anyExists = false;
  for (const std::wstring& input : inputs) {
    if (QvFileSystem::isDirectory(input)) {
      anyExists = true;
      for (std::wstring& file : expandFolder(input)) {
        // Provisional: the reader check at the end replaces it with QV_INVALID_FILE when nothing
        // can read the file.
        statuses[statusNameOf(file)] = Foundation::QV_SUCCESS;
        collected.push_back(std::move(file));
      }
    } else if (QvFileSystem::isFile(input)) {
      anyExists = true;
      statuses[statusNameOf(input)] = Foundation::QV_SUCCESS;
      collected.push_back(input);
    } else if (QvFileSystem::exists(input)) {
      // A FIFO, a socket or a device: no reader can take it without hanging.
      anyExists = true;
      statuses[statusNameOf(input)] = Foundation::QV_INVALID_FILE;
    } else {
      statuses[statusNameOf(input)] = Foundation::QV_FILE_NOT_FOUND;
    }
  }
  // An existing folder without a supported file counts as existing, so it gives QV_INVALID_FILE;
  // QV_FILE_NOT_FOUND is left for the case where every input is missing.
  if (collected.empty()) return anyExists ? Foundation::QV_INVALID_FILE : Foundation::QV_FILE_NOT_FOUND;
  for (const std::wstring& file : collected) {
    if (readerTakes(file)) jobFiles.append(QvString(file));
    else statuses[statusNameOf(file)] = Foundation::QV_INVALID_FILE;
  }
  return jobFiles.isEmpty() ? Foundation::QV_INVALID_FILE : Foundation::QV_SUCCESS;
}

void applyOverlapCheck(QvBuffer<QvString>& jobFiles, const std::vector<std::wstring>& queuedFiles,
                       const std::wstring& supportFolder, const std::vector<std::wstring>& engineScanFileNames,
                       const std::vector<std::wstring>& shotNames, ImportStatusTable& statuses,
                       const ProjectScanLister& listProjectScans) {
  ImportingOverwriteChecker checker(listProjectScans);
  checker.inputs = queuedFiles;
  checker.queuedCount = int32_t(queuedFiles.size());
  std::unordered_set<std::wstring> known;
  // Seeding the set with the queued files lets the one insert below catch both a file already
  // queued and a repeat within the job.
  for (const std::wstring& queued : queuedFiles) known.insert(folded(queued));
  QvBuffer<QvString> kept;
  kept.reserve(jobFiles.size());
  for (QvString& file : jobFiles) {
    // The insert fails when the folded path is known: after "/d/S1.e57", the path "/d/s1.E57" is
    // dropped, and the first one stays.
    if (!known.insert(folded(file.str())).second) {
      // Converting it again would write the same scan file a second time.
      statuses[statusNameOf(file.str())] = Foundation::QV_NAME_CONFLICT;
      continue;
    }
    // The checker gets its copy before the string is moved into `kept`. Its inputs must start with
    // the queued files, as queuedCount marks where they end.
    checker.inputs.push_back(file.str());
    kept.append(std::move(file));
  }
  jobFiles.swap(kept);

  checker.outputFolder = supportFolder;
  checker.existingScanFiles = engineScanFileNames;
  checker.existingShotNames = shotNames;
  checker.run();
  for (const ImportingOverwriteChecker::ConflictRecord& conflict : checker.nameConflicts) {
    // A project that clashes leaves the job as a whole.
    const bool project = ImportingOverwriteChecker::isProjectConflict(conflict);
    const std::wstring& input = project ? conflict.path : conflict.item;
    statuses[statusNameOf(input)] = Foundation::QV_NAME_CONFLICT;
    if (project) statuses[statusNameOf(conflict.item)] = Foundation::QV_NAME_CONFLICT;
    // Matches the exact text, which is enough because the checker was given the same strings that
    // are in jobFiles.
    removeAll(jobFiles, input);
  }
}

QvCode prepareImportJobFiles(const std::vector<std::wstring>& inputs, ImportStatusTable& statuses,
                             QvBuffer<QvString>& jobFiles, const ImportPluginFolders* plugins,
                             const OverlapCheckInputs* overlap, const ScanPlacementSink& placements,
                             const ProjectFileRecogniser& recognise) {
  jobFiles.clear();
  if (inputs.empty()) return Foundation::QV_FAILURE;
  // Must come before the files are collected, because readerTakes asks for external parsers and
  // would refuse files whose plug-in is not loaded yet.
  if (plugins != nullptr) plugins->loadPlugins();
  ExtractProjectFileWorker extraction(placements, recognise);
  const QvCode collected = prepareInputFiles(inputs, statuses, extraction.inputs);
  // On this return jobFiles is still empty, since the collection wrote only to the worker's
  // inputs.
  if (collected != Foundation::QV_SUCCESS) return collected;
  extraction.run();
  jobFiles.swap(extraction.outputs);
  if (overlap != nullptr)
    applyOverlapCheck(jobFiles, overlap->queuedFiles, overlap->supportFolder, overlap->engineScanFileNames,
                      overlap->shotNames, statuses, overlap->listProjectScans);
  // Tested last, because the extraction or the overlap check can leave nothing even after a
  // successful collection.
  return jobFiles.isEmpty() ? Foundation::QV_FAILURE : Foundation::QV_SUCCESS;
}

}  // namespace Korveth::Nexmora::ImportExport::ImportService
