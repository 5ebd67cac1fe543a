// The plug-in folders of the import service: the default folder beside the
// executable, the folders a host adds, and plug-ins loaded once however often
// the folders are loaded.
#include "import/ImportPluginFolders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "importlibrary/ImportCodecUtils.h"
#include "importlibrary/ImportPluginRegistry.h"
#include "platform/common/QvUtf8.h"
#include "platform/filesystem/QvFileSystem.h"
#include "support/TestData.h"

namespace {

namespace fs = std::filesystem;
namespace ie = Korveth::Nexmora::ImportExport;
namespace svc = Korveth::Nexmora::ImportExport::ImportService;
using Korveth::Nexmora::Foundation::fromUtf8;
using Korveth::Nexmora::Foundation::QvFileSystem;

// Decodes the path's narrow bytes as UTF-8, the form in which the folder functions hand out and
// compare their wide strings here.
std::wstring w(const fs::path& p) { return fromUtf8(p.string()); }

TEST(ImportPluginFolders, TheDefaultFolderAndRepeatedFoldersAreNotAdded) {
  const std::wstring standard = svc::ImportPluginFolders::defaultFolder();
  EXPECT_EQ(standard, QvFileSystem::executableFolderPath() + L"/plugins");

  qvtest::ScratchDir dir;
  // Only "one" is created. "later" stays absent and is still accepted below, so a folder need not
  // exist when it is added.
  fs::create_directory(dir / "one");
  // Another spelling of the default folder, and a link to it once it exists.
  const bool made = !fs::exists(standard.c_str());
  // The link needs a real target to be recognised as the default folder. `made` remembers who
  // created that folder, so the cleanup at the end removes it only if this test did.
  if (made) fs::create_directory(fs::path(standard.c_str()));
  fs::create_directory_symlink(fs::path(standard.c_str()), dir / "link");

  svc::ImportPluginFolders folders;
  EXPECT_FALSE(folders.addCustomPluginPath(standard));
  // The dot segment and the closing slash make the text differ from the default path, so a plain
  // string comparison would let this one in.
  EXPECT_FALSE(folders.addCustomPluginPath(QvFileSystem::executableFolderPath() + L"/./plugins/"));
  EXPECT_FALSE(folders.addCustomPluginPath(w(dir / "link")));
  EXPECT_FALSE(folders.addCustomPluginPath(L""));
  EXPECT_TRUE(folders.addCustomPluginPath(w(dir / "one")));
  EXPECT_FALSE(folders.addCustomPluginPath(w(dir / "one")));
  EXPECT_TRUE(folders.addCustomPluginPath(w(dir / "later")));
  // Accepted folders keep the order in which they were added, and the refused calls leave no
  // entry.
  EXPECT_EQ(folders.customFolders(), (std::vector<std::wstring>{w(dir / "one"), w(dir / "later")}));
  if (made) fs::remove(fs::path(standard.c_str()));
}

TEST(ImportPluginFolders, EachPluginIsLoadedOnce) {
  qvtest::ScratchDir dir;
  fs::create_directory(dir / "plugins");
  fs::copy_file(QV_TEST_PLUGIN_GOOD, dir / "plugins" / "points.so");
  // Sets mode 0755 outright, because copy_file carries over whatever mode the source plug-in has.
  fs::permissions(dir / "plugins" / "points.so", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                     fs::perms::others_read | fs::perms::others_exec);
  svc::ImportPluginFolders folders;
  ASSERT_TRUE(folders.addCustomPluginPath(w(dir / "plugins")));
  // Unlike the exact repeat in the test above, this spelling is expected to be accepted, so the
  // same plug-in can be reached through two entries.
  ASSERT_TRUE(folders.addCustomPluginPath(w(dir / "plugins") + L"/"));
  // The registry belongs to the whole process and may already hold plug-ins, so only its growth is
  // checked: two loads may add one entry or none.
  const size_t before = ie::ImportPluginRegistry::processWide().size();
  folders.loadPlugins();
  folders.loadPlugins();
  EXPECT_LE(ie::ImportPluginRegistry::processWide().size(), before + 1);
  // The growth check would also pass if nothing had loaded; this one needs the plug-in's parser to
  // be present. The path is made up, only its ending matters.
  EXPECT_TRUE(ie::ImportCodecUtils::hasExternalParser(L"/d/x.kvpts"));
}

}  // namespace
