#pragma once
// Points TMPDIR at a folder for as long as it lives, then puts the old value
// back (or unsets it), so that what the code under test makes or leaves in
// the system temporary folder can be seen.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace qvtest {

class TmpDirOverride {
 public:
  explicit TmpDirOverride(const std::filesystem::path& folder) {
    if (const char* old = std::getenv("TMPDIR")) {
      hadOld_ = true;
      old_ = old;
    }
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TmpDirOverride() {
    if (hadOld_) ::setenv("TMPDIR", old_.c_str(), 1);
    else ::unsetenv("TMPDIR");
  }
  TmpDirOverride(const TmpDirOverride&) = delete;
  TmpDirOverride& operator=(const TmpDirOverride&) = delete;

 private:
  std::string old_;
  bool hadOld_ = false;
};

}  // namespace qvtest
