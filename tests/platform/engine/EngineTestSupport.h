#pragma once
// Helpers of the engine tests: a box-shaped spatial filter and a scratch folder.
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/common/QvBox.h"
#include "platform/common/QvUtf8.h"
#include "QvSpatialFilter.h"

namespace enginetest {

using Korveth::Nexmora::Foundation::QvBox;
using Korveth::Nexmora::Foundation::QvSharedPtr;
using Korveth::Nexmora::Foundation::QvTransform;
using Korveth::Nexmora::Foundation::QvVector3T;

// Inside when the point, mapped back by the accumulated transform, lies in the box.
class BoxFilter final : public Korveth::Nexmora::Data::QvSpatialFilter {
 public:
  explicit BoxFilter(const QvBox& box) : box_(box) {}
  QvSharedPtr<QvSpatialFilter> clone() const override {
    auto* copy = new BoxFilter(box_);
    copy->placement_ = placement_;
    return QvSharedPtr<QvSpatialFilter>(copy);
  }
  void transformBy(const QvTransform& t) override { placement_ = t * placement_; }
  bool contains(const QvVector3T<double>& p) const override { return box_.contains(placement_.getInverse() * p); }
  const QvTransform& placement() const { return placement_; }

 private:
  QvBox box_;
  QvTransform placement_;
};

// A fresh folder under the system temporary folder, removed at the end.
struct ScratchFolder {
  std::filesystem::path path;
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-engine-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::wstring wide(const std::string& name) const {
    return Korveth::Nexmora::Foundation::fromUtf8((path / name).string());
  }
  std::string narrow(const std::string& name) const { return (path / name).string(); }
};

}  // namespace enginetest
