// Import plug-ins: which shared objects of a folder are taken, that each is
// taken once, and what a taken plug-in gives (its extensions, its parsers).
// The plug-ins are the test plug-in's variants (plugin/TestPointPlugin.cpp),
// copied into a fresh folder with the modes each case needs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "importlibrary/FileReaderFactory.h"
#include "importlibrary/ImportCodecUtils.h"
#include "importlibrary/ImportFileManager.h"
#include "importlibrary/ImportPluginRegistry.h"
#include "importlibrary/ImportUtils.h"
#include "support/Files.h"
#include "support/TestData.h"

namespace {

namespace fs = std::filesystem;
using namespace Korveth::Nexmora::ImportExport;

// A copy of a plug-in variant named `name` in `folder`, with mode `mode`.
fs::path placePlugin(const fs::path& folder, const char* variant, const std::string& name, fs::perms mode) {
  const fs::path to = folder / name;
  fs::copy_file(variant, to, fs::copy_options::overwrite_existing);
  // The mode is set outright, so that a case depends neither on the variant's own mode nor on the
  // umask.
  fs::permissions(to, mode);
  return to;
}

// Only the owner may write. The cases for writable plug-ins add a single write bit to this, so
// that bit is the only difference from the sound plug-in.
constexpr fs::perms kPrivate = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec;  // 0755

// Takes its argument by value, so the caller's vector keeps its order and can be compared with the
// result.
std::vector<std::wstring> sorted(std::vector<std::wstring> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(ImportPluginRegistry, TakesOnlySoundPluginFilesOfTheFolder) {
  // One folder layout and what loading it must give: `taken` is the count loadFolder returns, and
  // `extensions` is compared in order, so an entry with several must list them sorted.
  struct Case {
    const char* what;
    std::function<void(const fs::path& folder)> place;
    size_t taken;
    std::vector<std::wstring> extensions;
  };
  const std::vector<Case> cases = {
      {"a sound plug-in",
       [](const fs::path& d) { placePlugin(d, QV_TEST_PLUGIN_GOOD, "good.so", kPrivate); },
       1,
       {L".kvpts"}},
      {"a text file named x.so",
       [](const fs::path& d) { qvtest::writeFile(d / "x.so", "not a shared object\n"); },
       0,
       {}},
      {"a library without the entry points",
       [](const fs::path& d) { placePlugin(d, QV_TEST_PLUGIN_NOENTRY, "noentry.so", kPrivate); },
       0,
       {}},
      {"a plug-in of another interface version",
       [](const fs::path& d) { placePlugin(d, QV_TEST_PLUGIN_VERSION, "version.so", kPrivate); },
       0,
       {}},
      {"a group-writable plug-in",
       [](const fs::path& d) { placePlugin(d, QV_TEST_PLUGIN_GOOD, "good.so", kPrivate | fs::perms::group_write); },
       0,
       {}},
      {"a world-writable plug-in",
       [](const fs::path& d) { placePlugin(d, QV_TEST_PLUGIN_GOOD, "good.so", kPrivate | fs::perms::others_write); },
       0,
       {}},
      {"a FIFO named f.so (and no hang)",
       [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "f.so").c_str(), 0600), 0); },
       0,
       {}},
      {"a plug-in not named *.so",
       [](const fs::path& d) { placePlugin(d, QV_TEST_PLUGIN_GOOD, "good.so.1", kPrivate); },
       0,
       {}},
      {"a plug-in in a subfolder",
       [](const fs::path& d) {
         // The same file directly in the folder is taken, so the expected 0 shows that loadFolder
         // does not descend into subfolders.
         fs::create_directory(d / "sub");
         placePlugin(d / "sub", QV_TEST_PLUGIN_GOOD, "good.so", kPrivate);
       },
       0,
       {}},
      {"a symbolic link to a sound plug-in elsewhere",
       [](const fs::path& d) {
         // The real file lies in a subfolder, which is not searched, so the one plug-in taken can
         // only have come through the link.
         fs::create_directory(d / "elsewhere");
         fs::create_symlink(placePlugin(d / "elsewhere", QV_TEST_PLUGIN_GOOD, "real.so", kPrivate), d / "link.so");
       },
       1,
       {L".kvpts"}},
      {"a second plug-in naming a taken extension, the library's own and malformed ones",
       [](const fs::path& d) {
         // Both files count as taken although they share an extension: .kvpts is listed once, and
         // b.so adds just .kvalt. The library's own extensions and the malformed ones that it
         // names must not show up in the list.
         placePlugin(d, QV_TEST_PLUGIN_GOOD, "a.so", kPrivate);
         placePlugin(d, QV_TEST_PLUGIN_OTHER, "b.so", kPrivate);
       },
       2,
       {L".kvalt", L".kvpts"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Folder and registry are new for each case, so nothing taken in one case can count in the
    // next.
    qvtest::ScratchDir dir;
    c.place(dir.path());
    ImportPluginRegistry registry;
    EXPECT_EQ(registry.loadFolder(dir.path().wstring()), c.taken);
    EXPECT_EQ(registry.extensions(), c.extensions);
    // Every case that takes something takes .kvpts, so a parser for it must exist exactly when the
    // expected list is not empty.
    EXPECT_EQ(registry.createParser(L".kvpts") != nullptr, !c.extensions.empty());
  }
}

TEST(ImportPluginRegistry, TakesEachFileOnce) {
  qvtest::ScratchDir dir;
  const fs::path real = placePlugin(dir.path(), QV_TEST_PLUGIN_GOOD, "good.so", kPrivate);
  fs::create_directory(dir / "other");
  fs::create_symlink(real, dir / "other" / "alias.so");
  // A symbolic link can be resolved to the first path, but a hard link is an equal name for the
  // same file. Comparing paths would take it again; only the identity of the file itself gives the
  // 0 expected below.
  fs::create_hard_link(real, dir / "other" / "hard.so");
  ImportPluginRegistry registry;
  EXPECT_EQ(registry.loadFolder(dir.path().wstring()), 1u);
  EXPECT_EQ(registry.loadFolder(dir.path().wstring()), 0u);
  EXPECT_EQ(registry.loadFolder((dir / "other").wstring()), 0u);  // the same file by two other names
  EXPECT_EQ(registry.size(), 1u);
  EXPECT_EQ(registry.extensions(), std::vector<std::wstring>{L".kvpts"});
}

TEST(ImportPluginRegistry, ParsersReadTheirFilesAndOutliveTheirRegistry) {
  qvtest::ScratchDir dir;
  placePlugin(dir.path(), QV_TEST_PLUGIN_GOOD, "good.so", kPrivate);
  qvtest::writeFile(dir / "site.kvpts", "KVPTS\nNorth|1200|EPSG:25832\nSouth|34|\n");
  // Declared outside the block so that it lives on when the registry is destroyed. The parser's
  // code lies in the plug-in's shared object, which therefore has to stay loaded for as long as
  // the parser is used.
  std::shared_ptr<IQvImportPluginFileParser> parser;
  {
    ImportPluginRegistry registry;
    ASSERT_EQ(registry.loadFolder(dir.path().wstring()), 1u);
    parser = registry.createParser(L".kvpts");
    // The registry answers only for extensions its plug-ins brought, not for formats that the
    // library reads itself.
    EXPECT_EQ(registry.createParser(L".las"), nullptr);
  }
  ASSERT_NE(parser, nullptr);
  EXPECT_EQ(parser->getScanCount(), 0u);
  ASSERT_TRUE(parser->openFile((dir / "site.kvpts").wstring()));
  ASSERT_EQ(parser->getScanCount(), 2u);
  QvImportPluginScanInfo info;
  ASSERT_TRUE(parser->getScanInfo(0, info));
  EXPECT_EQ(info.name, L"North");
  EXPECT_EQ(info.pointCount, 1200u);
  EXPECT_EQ(info.coordinateSystem, L"EPSG:25832");
  // Valid indices are 0 and 1 here, so 2 is the first one past the end.
  EXPECT_FALSE(parser->getScanInfo(2, info));
  parser->closeFile();
  EXPECT_EQ(parser->getScanCount(), 0u);
  // The parser is used again after closeFile, and a file that does not exist is reported by the
  // return value.
  EXPECT_FALSE(parser->openFile((dir / "missing.kvpts").wstring()));
}

// The process-wide plug-ins through the library's interface: their
// extensions become supported, their parsers are found by a path's
// extension in any case, and a file of several scans gives sub-scans.
TEST(ImportCodecUtils, LoadedPluginsExtendWhatIsSupported) {
  qvtest::ScratchDir dir;
  placePlugin(dir.path(), QV_TEST_PLUGIN_GOOD, "good.so", kPrivate);
  qvtest::writeFile(dir / "x.so", "broken\n");
  placePlugin(dir.path(), QV_TEST_PLUGIN_NOENTRY, "noentry.so", kPrivate);
  // Taken before loading, as the later checks compare against it. The plug-ins loaded here belong
  // to the whole process, so no earlier test in the same process may have loaded .kvpts through
  // this interface.
  const std::vector<std::wstring> before = ImportCodecUtils::getSupportedExtensions();
  EXPECT_EQ(std::count(before.begin(), before.end(), L".kvpts"), 0);
  EXPECT_EQ(ImportCodecUtils::getExternalParser(L"/d/a.kvpts"), nullptr);

  EXPECT_EQ(ImportCodecUtils::loadExternalPlugins(dir.path().wstring()), 1u);
  // Loading the folder again takes nothing new, and an empty or missing folder gives 0 as well.
  EXPECT_EQ(ImportCodecUtils::loadExternalPlugins(dir.path().wstring()), 0u);
  EXPECT_EQ(ImportCodecUtils::loadExternalPlugins(L""), 0u);
  EXPECT_EQ(ImportCodecUtils::loadExternalPlugins((dir / "missing").wstring()), 0u);
  const std::vector<std::wstring> after = ImportCodecUtils::getSupportedExtensions();
  EXPECT_EQ(std::count(after.begin(), after.end(), L".kvpts"), 1);
  // Exactly one more: neither the broken file nor the library without entry points adds an
  // extension.
  EXPECT_EQ(after.size(), before.size() + 1);

  // These paths need not exist, since the parser is chosen by the path's extension alone.
  EXPECT_NE(ImportCodecUtils::getExternalParser(L"/d/a.kvpts"), nullptr);
  EXPECT_NE(ImportCodecUtils::getExternalParser(L"/d/A.KVPTS"), nullptr);
  // Only the last extension counts, here .txt, and a name without a dot has none even if it spells
  // one.
  EXPECT_EQ(ImportCodecUtils::getExternalParser(L"/d/a.kvpts.txt"), nullptr);
  EXPECT_EQ(ImportCodecUtils::getExternalParser(L"/d/kvpts"), nullptr);

  // Sub-scans come from inside the file: their names are made safe.
  qvtest::writeFile(dir / "multi.kvpts", "KVPTS\nNorth|10|\n../evil|5|\n|7|\n");
  qvtest::writeFile(dir / "single.kvpts", "KVPTS\nOnly|10|\n");
  ImportFileManager manager;
  EXPECT_TRUE(manager.addSubScans((dir / "multi.kvpts").wstring()));
  // A file with a single scan gives no sub-scans and so does not become a parent file, as the last
  // check confirms.
  EXPECT_FALSE(manager.addSubScans((dir / "single.kvpts").wstring()));
  EXPECT_FALSE(manager.addSubScans((dir / "missing.kvpts").wstring()));
  // The order of the file is kept. "North" stays as it is, the slash in "../evil" becomes an
  // underscore so that the name cannot act as a path, and the empty third name is built from the
  // file's stem and its position counted from 1, "multi-3".
  EXPECT_EQ(manager.getSubScans((dir / "multi.kvpts").wstring()),
            (std::vector<std::wstring>{L"North", L".._evil", L"multi-3"}));
  EXPECT_FALSE(manager.isSubScanParentFile((dir / "single.kvpts").wstring()));
}

TEST(ImportCodecUtils, SupportedExtensionsAreTheFactorysTheLibrarysScansAndNoCachesOrProjects) {
  // Null functions are enough, as this test only lists extensions and never reads a .kvfac file.
  getFormatFactory().registerReader(L".kvfac", nullptr, nullptr);
  const std::vector<std::wstring> extensions = ImportCodecUtils::getSupportedExtensions();
  EXPECT_EQ(extensions, sorted(extensions));
  EXPECT_EQ(std::count(extensions.begin(), extensions.end(), L".qvs"), 1);
  EXPECT_EQ(std::count(extensions.begin(), extensions.end(), L".kvfac"), 1);
  EXPECT_EQ(std::count(extensions.begin(), extensions.end(), L".qvc"), 0);
  EXPECT_EQ(std::count(extensions.begin(), extensions.end(), L".qvp"), 0);
  // A count of exactly 1 catches both an extension of the factory that is missing and one that is
  // listed twice.
  for (const std::wstring& extension : getFormatFactory().getExtensions())
    EXPECT_EQ(std::count(extensions.begin(), extensions.end(), extension), 1)
        << std::string(extension.begin(), extension.end());
  for (const std::wstring& extension : extensions) {
    // Stops the test before extension[0] is read from an empty string, and also rules out a lone
    // dot.
    ASSERT_GT(extension.size(), 1u);
    EXPECT_EQ(extension[0], L'.');
    EXPECT_TRUE(std::none_of(extension.begin(), extension.end(), [](wchar_t c) { return c >= L'A' && c <= L'Z'; }));
  }
}

}  // namespace
