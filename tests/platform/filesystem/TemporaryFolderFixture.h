#pragma once
// A test whose system temporary folder (TMPDIR) is a fresh folder of its own,
// restored afterwards, so that what the code under test makes or leaves there
// can be seen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/TestData.h"

class TemporaryFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    hadTmp_ = old != nullptr;
    if (hadTmp_) oldTmp_ = old;
    useTemp(scratch_.path());
  }
  void TearDown() override {
    if (hadTmp_) ::setenv("TMPDIR", oldTmp_.c_str(), 1);
    else ::unsetenv("TMPDIR");
  }
  static void useTemp(const std::filesystem::path& folder) { ::setenv("TMPDIR", folder.c_str(), 1); }
  qvtest::ScratchDir scratch_;

 private:
  std::string oldTmp_;
  bool hadTmp_ = false;
};
