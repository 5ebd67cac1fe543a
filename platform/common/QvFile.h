#pragma once
// A stdio file that is closed when its owner goes out of scope.
#include <cstdio>
#include <memory>

namespace Korveth::Nexmora::Foundation {

struct QvFileCloser {
  void operator()(std::FILE* file) const noexcept {
    if (file != nullptr) std::fclose(file);
  }
};
using QvFilePtr = std::unique_ptr<std::FILE, QvFileCloser>;

}  // namespace Korveth::Nexmora::Foundation
