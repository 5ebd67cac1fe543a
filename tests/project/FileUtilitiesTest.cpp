/*
 * Checks wide-character formatting, the module version text and the executable's path.
 */
#include <gtest/gtest.h>

#include <string>

#include "package/FileUtilities.h"
#include "platform/filesystem/QvFileSystem.h"

using namespace Korveth::Nexmora::Data;
using Korveth::Nexmora::Foundation::QvFileSystem;

TEST(FormatWide, FormatsAndHandlesNull) {
  EXPECT_EQ(formatWide(L"%d.%d.%d.%d", 1, 6, 0, 12), L"1.6.0.12");
  EXPECT_EQ(formatWide(nullptr), L"");
  std::wstring longText(5000, L'q');
  // The result has 5002 characters, so a small fixed buffer would not do.
  EXPECT_EQ(formatWide(L"<%ls>", longText.c_str()), L"<" + longText + L">");
  EXPECT_EQ(getModuleVersionString(), L"0.0.0.0");
  EXPECT_FALSE(QvFileSystem::executablePath().empty());
  // Both functions must agree on the folder.
  EXPECT_EQ(QvFileSystem::parentPath(QvFileSystem::executablePath()), QvFileSystem::executableFolderPath());
}
