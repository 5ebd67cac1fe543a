// The preparation of an import job: folder expansion in natural order (only
// regular point files), the statuses of missing and unreadable inputs, the
// reader choice, the removal of files already queued and of files whose scan
// names clash, and the natural order itself against a Python reference.
#include "import/ImportJobPreparation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "importlibrary/FileReaderFactory.h"
#include "importlibrary/ImportUtils.h"
#include "importlibrary/LidarDataSourceProcessor.h"
#include "platform/common/QvUtf8.h"
#include "platform/filesystem/QvFileSystem.h"
#include "support/Files.h"
#include "support/TestData.h"

namespace {

namespace fs = std::filesystem;
namespace ie = Korveth::Nexmora::ImportExport;
namespace svc = Korveth::Nexmora::ImportExport::ImportService;
using Korveth::Nexmora::Foundation::fromUtf8;
using Korveth::Nexmora::Foundation::QvBuffer;
using Korveth::Nexmora::Foundation::QvCode;
using Korveth::Nexmora::Foundation::QvFileSystem;
using Korveth::Nexmora::Foundation::QvString;
using Korveth::Nexmora::Foundation::toUtf8;

// The path's bytes are read as UTF-8, so a name beyond ASCII reaches the wide-string interface
// unchanged.
std::wstring w(const fs::path& p) { return fromUtf8(p.string()); }

// Drops the folders but keeps the order, so an expected list checks both which files were taken
// and their sequence, wherever the scratch folder lies.
std::vector<std::wstring> names(const std::vector<std::wstring>& paths) {
  std::vector<std::wstring> out;
  for (const std::wstring& p : paths) out.push_back(QvFileSystem::filename(p));
  return out;
}

// The same reduction for the list type in which a job's files are returned.
std::vector<std::wstring> names(const QvBuffer<QvString>& paths) {
  std::vector<std::wstring> out;
  for (const QvString& p : paths) out.push_back(QvFileSystem::filename(p.view()));
  return out;
}

// The fatal assertion leaves only this helper, not the test that called it; it also requires the
// helper to return void.
void makeFifo(const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; }

// The LAS readers, as the import service registers them.
void registerLasReaders() { ie::registerLasReaders(ie::getFormatFactory()); }

TEST(ExpandFolder, ListsRegularPointFilesInNaturalOrderOnly) {
  qvtest::ScratchDir dir;
  // Created out of order on purpose. Plain code-unit order would give Scan2, scan1, scan10, scan3;
  // natural order ignores case and compares 1, 2, 3 and 10 as numbers.
  for (const char* name : {"scan10.pts", "Scan2.pts", "scan1.pts", "notes.doc", "noextension"})
    qvtest::writeFile(dir / name, "1 2 3\n");
  // A folder whose own name looks like a point file: the extension alone must not get it listed,
  // and deep.pts inside it must not turn up either.
  fs::create_directory(dir / "inner.pts");
  qvtest::writeFile(dir / "inner.pts" / "deep.pts", "1 2 3\n");
  // An ordinary subfolder with a point file in it shows that the expansion stays on one level.
  fs::create_directory(dir / "sub");
  qvtest::writeFile(dir / "sub" / "deeper.pts", "1 2 3\n");
  // Opening a FIFO for reading can block until somebody writes to it, so an entry like this has to
  // be left out by its file type.
  makeFifo(dir / "f.pts");
  // A link to a regular file counts as a point file under the link's own name, scan3.pts; the link
  // below, whose target does not exist, is left out.
  fs::create_symlink(dir / "scan1.pts", dir / "scan3.pts");
  fs::create_symlink(dir / "gone.pts", dir / "dangling.pts");

  EXPECT_EQ(names(svc::expandFolder(w(dir.path()))),
            (std::vector<std::wstring>{L"scan1.pts", L"Scan2.pts", L"scan3.pts", L"scan10.pts"}));
  // An empty path, a path to a file and a missing path each give an empty list. The caller has to
  // find out for itself which of them it was.
  EXPECT_TRUE(svc::expandFolder(L"").empty());
  EXPECT_TRUE(svc::expandFolder(w(dir / "scan1.pts")).empty());
  EXPECT_TRUE(svc::expandFolder(w(dir / "missing")).empty());
}

TEST(ReaderChoice, OwnFilesInAnyCaseFactoryReadersAndNothingElse) {
  // Must come before the table is checked, which holds .LAS and .laz paths.
  registerLasReaders();
  // The paths need not exist, as the choice goes by the extension. "/d/qvs" is refused because,
  // without a dot, qvs is the file's name and not its extension.
  const std::pair<const wchar_t*, bool> cases[] = {
      {L"/d/a.qvs", true}, {L"/d/a.QVS", true},  {L"/d/p.qvp", true},        {L"/d/p.QvP", true},
      {L"/d/c.qvc", true}, {L"/d/t.pts", true},  {L"/d/t.XYZ", true},        {L"/d/l.LAS", true},
      {L"/d/l.laz", true}, {L"/d/x.doc", false}, {L"/d/noextension", false}, {L"/d/qvs", false},
  };
  for (const auto& [path, taken] : cases) EXPECT_EQ(svc::readerTakes(path), taken) << path;
}

TEST(PrepareInputFiles, ResultsAndStatusesByBaseName) {
  qvtest::ScratchDir dir;
  fs::create_directory(dir / "folder");
  // b10 is written before b2, while the mixed case expects b2 first: files from a folder are
  // sorted, not taken in the order of their creation.
  for (const char* name : {"b10.pts", "b2.pts"}) qvtest::writeFile(dir / "folder" / name, "1 2 3\n");
  // One letter is no valid scan file or project, yet a.QVS and p.qvp are expected with 100. Broken
  // contents are not a matter for this step.
  qvtest::writeFile(dir / "a.QVS", "x");
  qvtest::writeFile(dir / "p.qvp", "x");
  qvtest::writeFile(dir / "notes.doc", "x");
  makeFifo(dir / "fifo.pts");

  struct Case {
    const char* what;
    std::vector<std::wstring> inputs;
    QvCode result;
    // Keyed by the file name without folder or extension, so a.QVS is found under "a".
    svc::ImportStatusTable statuses;
    std::vector<std::wstring> files;
  };
  // The result is 100 as soon as one file is usable, whatever happened to the others: the mix has
  // three bad inputs and still gives 100. With a single bad input its own code is the result, and
  // with no input at all it is 101. A folder gets no status itself; its files do.
  const std::vector<Case> cases = {
      {"no inputs", {}, QvCode(101), {}, {}},
      {"only a missing file", {w(dir / "missing.pts")}, QvCode(1001), {{L"missing", QvCode(1001)}}, {}},
      {"only an unsupported file", {w(dir / "notes.doc")}, QvCode(100001), {{L"notes", QvCode(100001)}}, {}},
      {"an explicit FIFO", {w(dir / "fifo.pts")}, QvCode(100001), {{L"fifo", QvCode(100001)}}, {}},
      {"an empty folder's name that does not exist",
       {w(dir / "nofolder") + L"/"},
       QvCode(1001),
       {{L"nofolder", QvCode(1001)}},
       {}},
      {"a mix",
       {w(dir / "folder"), w(dir / "missing.pts"), w(dir / "notes.doc"), w(dir / "a.QVS"), w(dir / "p.qvp"),
        w(dir / "fifo.pts")},
       QvCode(100),
       {{L"b2", QvCode(100)},
        {L"b10", QvCode(100)},
        {L"missing", QvCode(1001)},
        {L"notes", QvCode(100001)},
        {L"a", QvCode(100)},
        {L"p", QvCode(100)},
        {L"fifo", QvCode(100001)}},
       {L"b2.pts", L"b10.pts", L"a.QVS", L"p.qvp"}},
  };
  for (const Case& c : cases) {
    svc::ImportStatusTable statuses;
    QvBuffer<QvString> files;
    // An entry from earlier use must be gone afterwards, also in the failing cases, whose expected
    // list is empty: the call replaces the list and does not append to it.
    files.append(QvString(L"left over"));
    EXPECT_EQ(svc::prepareInputFiles(c.inputs, statuses, files), c.result) << c.what;
    EXPECT_EQ(statuses, c.statuses) << c.what;
    EXPECT_EQ(names(files), c.files) << c.what;
  }
}

// The whole preparation of a job with a queued file, a folder, a missing and
// an unsupported file, and clashing names.
TEST(PrepareImportJobFiles, QueuedDuplicatesAndNameClashesLeaveTheJob) {
  qvtest::ScratchDir dir;
  const fs::path support = dir / "site Support";
  fs::create_directory(support);
  fs::create_directory(dir / "folder");
  const fs::path raw = dir / "Raw.pts";
  qvtest::writeFile(raw, "1 2 3\n");
  qvtest::writeFile(dir / "folder" / "scan1.pts", "1 2 3\n");
  qvtest::writeFile(dir / "folder" / "other.pts", "1 2 3\n");
  // Another extension but the same base name as the queued raw file, so both would become a scan
  // named Raw.
  qvtest::writeFile(dir / "folder" / "Raw.xyz", "1 2 3\n");
  qvtest::writeFile(dir / "fresh.pts", "1 2 3\n");
  // The support folder already holds a scan file of a new name: no conflict.
  qvtest::writeFile(support / "fresh.qvs", "old");

  svc::OverlapCheckInputs overlap;
  // The queued raw file of a scan, as another caller spelled it.
  overlap.queuedFiles = {w(dir / "RAW.PTS")};
  overlap.supportFolder = w(support);
  // Differs from folder/scan1.pts in case only, which is enough for a clash.
  overlap.engineScanFileNames = {w(support / "Scan1.qvs")};
  // No input of this test is a project, so there are no project scans to list.
  overlap.listProjectScans = [](const std::wstring&) { return std::vector<std::wstring>{}; };

  // other.pts comes in twice, once through its folder and once by name.
  const std::vector<std::wstring> inputs = {w(raw), w(dir / "folder"), w(dir / "missing.las"),
                                            w(dir / "folder" / "other.pts"), w(dir / "fresh.pts")};
  svc::ImportStatusTable statuses;
  QvBuffer<QvString> jobFiles;
  // Six existing files reach the check: Raw.pts, then other.pts, Raw.xyz and scan1.pts from the
  // folder, then other.pts again and fresh.pts. Two of them stay, so the result is still 100.
  EXPECT_EQ(svc::prepareImportJobFiles(inputs, statuses, jobFiles, nullptr, &overlap, {}), QvCode(100));

  // Raw.pts is queued already and is not taken again; folder/Raw.xyz gives
  // the queued file's scan name; scan1 clashes with the existing Scan1;
  // other.pts given twice is taken once; fresh is new although its scan
  // file exists.
  EXPECT_EQ(names(jobFiles), (std::vector<std::wstring>{L"other.pts", L"fresh.pts"}));
  // Raw.pts and Raw.xyz share this one entry, as statuses go by base name; both were turned away.
  EXPECT_EQ(statuses.at(L"Raw"), QvCode(100017));
  EXPECT_EQ(statuses.at(L"scan1"), QvCode(100017));
  EXPECT_EQ(statuses.at(L"missing"), QvCode(1001));
  // Dropping the second mention of other.pts must not overwrite the status of the first, which
  // stays in the job.
  EXPECT_EQ(statuses.at(L"other"), QvCode(100));
  EXPECT_EQ(statuses.at(L"fresh"), QvCode(100));

  // Nothing left after the check: 101.
  svc::ImportStatusTable again;
  // jobFiles still holds the two names from the call above, so the empty list checked next also
  // shows that old entries are cleared.
  EXPECT_EQ(svc::prepareImportJobFiles({w(raw)}, again, jobFiles, nullptr, &overlap, {}), QvCode(101));
  EXPECT_TRUE(jobFiles.isEmpty());
  EXPECT_EQ(again.at(L"Raw"), QvCode(100017));
  // Without the overlap inputs the job keeps the file.
  EXPECT_EQ(svc::prepareImportJobFiles({w(raw)}, again, jobFiles, nullptr, nullptr, {}), QvCode(100));
  EXPECT_EQ(names(jobFiles), std::vector<std::wstring>{L"Raw.pts"});
}

// The check is called directly here, on paths that are only text: the lister supplies the
// project's scans, so no file has to exist.
TEST(ApplyOverlapCheck, AConflictingProjectLeavesTheJobAsAWhole) {
  const std::wstring support = L"/work/site Support";
  QvBuffer<QvString> jobFiles{QvString(L"/in/a.pts"), QvString(L"/in/other.qvp"), QvString(L"/in/keep.pts")};
  // Keep.qvs matches the job's own keep.pts apart from case, and Existing.qvs matches a scan
  // already present. Only the second may cause a rejection.
  const auto lister = [](const std::wstring& project) {
    if (project == L"/in/other.qvp") return std::vector<std::wstring>{L"/src/Keep.qvs", L"/src/Existing.qvs"};
    return std::vector<std::wstring>{};
  };
  svc::ImportStatusTable statuses;
  svc::applyOverlapCheck(jobFiles, {}, support, {L"/work/site Support/existing.qvs"}, {}, statuses, lister);
  // Its scan "Existing" clashes with a scan of the project; none of its
  // names is taken, so keep.pts passes.
  EXPECT_EQ(names(jobFiles), (std::vector<std::wstring>{L"a.pts", L"keep.pts"}));
  // Both the project and the scan that caused the clash get a status, the scan in the spelling the
  // project uses.
  EXPECT_EQ(statuses.at(L"other"), QvCode(100017));
  EXPECT_EQ(statuses.at(L"Existing"), QvCode(100017));
  EXPECT_EQ(statuses.count(L"Keep"), 0u);
  // A file that passes gets no entry from this check; its 100 comes from the earlier step,
  // prepareInputFiles.
  EXPECT_EQ(statuses.count(L"keep"), 0u);
}

TEST(ApplyOverlapCheck, ScanNamesDifferingOnlyInCaseClash) {
  // SCAN2.las and scan2.pts clash with each other, not with an existing scan. The earlier one in
  // the job keeps the name and the later one is rejected.
  QvBuffer<QvString> jobFiles{QvString(L"/in/scan1.pts"), QvString(L"/in/SCAN2.las"), QvString(L"/in/scan2.pts")};
  svc::ImportStatusTable statuses;
  svc::applyOverlapCheck(jobFiles, {}, L"/s", {L"/s/Scan1.qvs"}, {}, statuses);
  EXPECT_EQ(names(jobFiles), std::vector<std::wstring>{L"SCAN2.las"});
  EXPECT_EQ(statuses.at(L"scan1"), QvCode(100017));
  EXPECT_EQ(statuses.at(L"scan2"), QvCode(100017));
}

TEST(ApplyOverlapCheck, NamesOfTheProjectsShotsAreTaken) {
  // The shot "Station" has a scan file of another name (or none at hand):
  // only its name shows the clash, whatever the case.
  QvBuffer<QvString> jobFiles{QvString(L"/in/STATION.e57"), QvString(L"/in/other.pts"), QvString(L"/in/linked.qvp")};
  // Tower.qvs clashes with the shot "tower" below, so the project is rejected through a shot's
  // name as well.
  const auto lister = [](const std::wstring& project) {
    if (project == L"/in/linked.qvp") return std::vector<std::wstring>{L"/src/Tower.qvs"};
    return std::vector<std::wstring>{};
  };
  svc::ImportStatusTable statuses;
  // The scan file Station-2.qvs does not match STATION, so the rejection can only come from the
  // shot names in the fifth argument.
  svc::applyOverlapCheck(jobFiles, {}, L"/s", {L"/s/Station-2.qvs"}, {L"Station", L"tower"}, statuses, lister);
  EXPECT_EQ(names(jobFiles), std::vector<std::wstring>{L"other.pts"});
  EXPECT_EQ(statuses.at(L"STATION"), QvCode(100017));
  EXPECT_EQ(statuses.at(L"linked"), QvCode(100017));
  EXPECT_EQ(statuses.at(L"Tower"), QvCode(100017));
  EXPECT_EQ(statuses.count(L"other"), 0u);
}

// ---- natural order ----

TEST(CompareNatural, CasesAndLongDigitRuns) {
  // Case is ignored and a digit run counts as one number, ranked as the character 0 against
  // anything else, so "a10b" comes before "ab". Ties fall back to code units: "A1", "a001", "a01"
  // and "a1" all hold the value 1. The runs of 40 and 41 digits fit no 64-bit integer, so they
  // must be compared as text.
  const std::vector<std::wstring> ordered = {
      L"",
      // Equal values: by code units, so a leading zero sorts first.
      L"01",
      L"1",
      L"2",
      L"10",
      L"a",
      L"A1",
      L"a001",
      L"a01",
      L"a1",
      L"a2",
      L"a0000000000000000000000000000000000000009",
      L"a10",
      L"a10b",
      L"a1234567890123456789012345678901234567890",
      L"a1234567890123456789012345678901234567891",
      L"a12345678901234567890123456789012345678901",
      L"ab",
      L"scan1.pts",
      L"Scan2.pts",
      L"scan10.pts",
  };
  // Each entry is compared with every later one in both directions, not just with its neighbour,
  // so an order that holds only between neighbours would fail.
  for (size_t i = 0; i < ordered.size(); ++i) {
    EXPECT_FALSE(svc::compareNatural(QvString(ordered[i]), QvString(ordered[i]))) << toUtf8(ordered[i]);
    for (size_t j = i + 1; j < ordered.size(); ++j) {
      EXPECT_TRUE(svc::compareNatural(QvString(ordered[i]), QvString(ordered[j])))
          << toUtf8(ordered[i]) << " < " << toUtf8(ordered[j]);
      EXPECT_FALSE(svc::compareNatural(QvString(ordered[j]), QvString(ordered[i])))
          << toUtf8(ordered[j]) << " !< " << toUtf8(ordered[i]);
    }
  }
}

// Random names drawn from letters of both cases (some beyond ASCII),
// punctuation and many digits, with long digit runs and leading zeros.
std::vector<std::wstring> randomNames(size_t count, uint32_t seed) {
  static const std::wstring alphabet = L"aAbBzZ-_. ~\u00e9\u00c9\u00e4\u00c4\u00df\u0141\u0142";
  // The generator's sequence is fixed by the C++ standard, so the same seed gives the same names
  // and a failure can be repeated.
  std::mt19937 random(seed);
  std::vector<std::wstring> out;
  for (size_t n = 0; n < count; ++n) {
    std::wstring name;
    // Zero to four parts, so empty names occur too. Two digit parts in a row join into one run,
    // which can put zeros in its middle.
    const int parts = int(random() % 5);
    for (int p = 0; p < parts; ++p) {
      if (random() % 2 == 0) {
        const int length = int(random() % 3) + 1;
        for (int k = 0; k < length; ++k) name += alphabet[random() % alphabet.size()];
      } else {
        const int zeros = random() % 4 == 0 ? int(random() % 3) : 0;
        name.append(size_t(zeros), L'0');
        // One digit part in ten gets 30 to 44 digits, more than the 20 that a 64-bit integer can
        // hold.
        const int length = random() % 10 == 0 ? 30 + int(random() % 15) : int(random() % 3) + 1;
        for (int k = 0; k < length; ++k) name += wchar_t(L'0' + random() % 10);
      }
    }
    out.push_back(name);
  }
  // Some names that differ only in case or in leading zeros.
  for (size_t n = 0; n < count / 20; ++n) {
    // A copy, because the push_back calls below may move the elements of out. For 10000 names this
    // loop adds 1000 more, two for each of the first 500.
    std::wstring twin = out[n];
    for (wchar_t& c : twin)
      if (c >= L'a' && c <= L'z') c = wchar_t(c - 32);
    out.push_back(twin);
    out.push_back(L"0" + out[n]);
  }
  return out;
}

// An independent statement of the order. A digit run becomes (0x30, length, digits) without
// leading zeros: "007" gives (0x30, 1, "7") and "10" gives (0x30, 2, "10"), so comparing length
// before text compares values of any size. The name itself breaks ties. [:-1] drops only the piece
// after the last newline, so empty names survive as blank lines.
constexpr const char* kPythonReference = R"PY(
import re, sys
names = open(sys.argv[1], encoding="utf-8").read().split("\n")[:-1]
def lower(s):
    return "".join(c.lower() if len(c.lower()) == 1 else c for c in s)
def key(name):
    tokens = []
    for digits, other in re.findall(r"([0-9]+)|([^0-9])", lower(name)):
        if digits:
            value = digits.lstrip("0")
            tokens.append((0x30, len(value), value))
        else:
            tokens.append((ord(other), 0, ""))
    return (tokens, name)
names.sort(key=key)
open(sys.argv[2], "w", encoding="utf-8").write("".join(n + "\n" for n in names))
)PY";

TEST(CompareNatural, AgreesWithAPythonReferenceAndIsAStrictWeakOrder) {
  qvtest::ScratchDir dir;
  // This local list hides the names() helpers for the rest of the test.
  std::vector<std::wstring> names = randomNames(10000, 20240611);
  {
    // One name per line, which works because the alphabet of the random names has no line break.
    std::ofstream out(dir / "names.txt", std::ios::binary);
    for (const std::wstring& n : names) out << toUtf8(n) << '\n';
  }
  qvtest::writeFile(dir / "reference.py", kPythonReference);
  const auto result = qvtest::runCommand(qvtest::python() + " '" + (dir / "reference.py").string() + "' '" +
                                         (dir / "names.txt").string() + "' '" + (dir / "sorted.txt").string() + "'");
  // Fatal, since without the script's output there is nothing to compare with.
  ASSERT_EQ(result.status, 0) << result.output;
  std::vector<std::wstring> expected;
  {
    std::ifstream in(dir / "sorted.txt", std::ios::binary);
    std::string line;
    while (std::getline(in, line)) expected.push_back(fromUtf8(line));
  }

  std::vector<QvString> sorted(names.begin(), names.end());
  // std::sort is not stable and needs a strict weak order. The result is still unique, because
  // only identical names may count as equivalent.
  std::sort(sorted.begin(), sorted.end(), svc::compareNatural);
  // Fatal, because the loop below uses the same index for both lists.
  ASSERT_EQ(sorted.size(), expected.size());
  // Every difference is counted but only the first five are printed, so one early shift does not
  // flood the log with thousands of lines.
  size_t mismatches = 0;
  for (size_t i = 0; i < sorted.size(); ++i)
    if (sorted[i].str() != expected[i] && ++mismatches <= 5)
      ADD_FAILURE() << "at " << i << ": " << toUtf8(sorted[i].str()) << " against " << toUtf8(expected[i]);
  EXPECT_EQ(mismatches, 0u);

  // Irreflexive, asymmetric, transitive, and equivalence (neither before the
  // other) only for equal names, over a sample of triples.
  std::mt19937 random(7);
  for (int t = 0; t < 200000; ++t) {
    const QvString& a = sorted[random() % sorted.size()];
    const QvString& b = sorted[random() % sorted.size()];
    const QvString& c = sorted[random() % sorted.size()];
    ASSERT_FALSE(svc::compareNatural(a, a));
    const bool ab = svc::compareNatural(a, b), ba = svc::compareNatural(b, a);
    ASSERT_FALSE(ab && ba) << toUtf8(a.str()) << " / " << toUtf8(b.str());
    // Names that differ only in case or leading zeros must still be ordered one way or the other;
    // a tie is allowed for identical names alone.
    ASSERT_EQ(!ab && !ba, a == b) << toUtf8(a.str()) << " / " << toUtf8(b.str());
    // Says something only when a, b and c happen to be drawn in ascending order, about one triple
    // in six, hence the large number of rounds.
    if (ab && svc::compareNatural(b, c)) ASSERT_TRUE(svc::compareNatural(a, c));
  }
  // Asks that no name comes before its predecessor, not that each comes after it, because the
  // random list may hold the same name twice.
  for (size_t i = 1; i < sorted.size(); ++i) ASSERT_FALSE(svc::compareNatural(sorted[i], sorted[i - 1]));
}

}  // namespace
