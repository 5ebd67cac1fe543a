#pragma once
// Helpers the tests share: where the sample files and the Python checker live,
// and running a command line tool.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/TestDataDir.h"

namespace qvtest {

// Outside CI a missing sample folder (testDataDir) skips the test; under CI
// (variable CI set) it fails it.

#define QV_REQUIRE_TESTDATA()                                                                          \
  do {                                                                                                 \
    if (!std::filesystem::exists(::qvtest::testDataDir() / "MANIFEST.md")) {                           \
      if (std::getenv("CI") != nullptr) FAIL() << "sample files missing: " << ::qvtest::testDataDir(); \
      GTEST_SKIP() << "sample files not found at " << ::qvtest::testDataDir();                         \
    }                                                                                                  \
  } while (0)

inline std::string python() { return QV_PYTHON; }

// Runs a shell command line and returns its exit status and captured output.
struct CommandResult {
  int status = -1;
  std::string output;
};

inline CommandResult runCommand(const std::string& command) {
  CommandResult result;
  std::string line = command + " 2>&1";
  FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  int rc = ::pclose(pipe);
  result.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return result;
}

inline bool haveCommand(const std::string& name) {
  return runCommand("command -v " + name + " >/dev/null").status == 0;
}

// Checks XML text with xmllint (a checker we did not write); fails the test
// when xmllint rejects it or is missing.
#define QV_EXPECT_XMLLINT_ACCEPTS(text) ::qvtest::expectXmllintAccepts(text, __FILE__, __LINE__)

// A fresh empty folder for one test, removed when the object goes.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qvtest-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    path_ = made ? std::filesystem::path(made) : std::filesystem::path();
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void expectXmllintAccepts(const std::string& text, const char* file, int line) {
  ::testing::ScopedTrace trace(file, line, "xmllint check");
  if (!haveCommand("xmllint")) {
    ADD_FAILURE() << "xmllint not installed (libxml2-utils)";
    return;
  }
  ScratchDir dir;
  const auto path = dir / "checked.xml";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  const auto check = runCommand("xmllint --noout '" + path.string() + "'");
  EXPECT_EQ(check.status, 0) << check.output;
}

}  // namespace qvtest
