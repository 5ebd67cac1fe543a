#pragma once
// What the information-manager tests share: scans written by the export
// library, project packages written by the package writer around a document
// text, and a project state that records the load it is asked for.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "annotations/QvProjectInfoMgr.h"
#include "annotations/QvProjectStateBase.h"
#include "document/CqvpDocument.h"
#include "document/CqvpParser.h"
#include "package/ProjectPackage.h"
#include "platform/common/QvUtf8.h"
#include "platform/common/QvUUID.h"
#include "support/TestData.h"
#include "tests/platform/engine/ScanTestSupport.h"

namespace infomgrtest {

using Korveth::Nexmora::Foundation::fromUtf8;
using Korveth::Nexmora::Foundation::QvCode;
using Korveth::Nexmora::Foundation::QvUUID;
using Korveth::Nexmora::Foundation::toUtf8;

// A scan file of `count` points with the given identifier; its identifier
// text as documents store it.
inline std::wstring writeTestScan(const std::filesystem::path& path, const QvUUID& id, size_t count = 64,
                                  uint32_t seed = 7) {
  enginetest::ScanSpec spec;
  spec.id = id;
  spec.intensity = true;
  EXPECT_TRUE(enginetest::writeScan(fromUtf8(path.string()), enginetest::makePoints(count, seed), spec));
  return id.toLegacyString();
}

inline std::unique_ptr<CqvpDocument> parseDocument(const std::string& xml) {
  auto document = std::make_unique<CqvpDocument>();
  CqvpParser parser;
  EXPECT_TRUE(parser.parseMemory(xml, document.get())) << xml.substr(0, 200);
  return document;
}

// The document text of a project holding `body` under its root.
inline std::string projectXml(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Korveth Version=\"1.0\">" + body + "</Korveth>";
}

// Saves a package at `path` whose document is `xml`, by the package writer.
inline void savePackage(const std::filesystem::path& path, const std::string& xml) {
  using namespace Korveth::Nexmora::Data;
  ProjectPackage* p = makeProjectPackage(fromUtf8(path.string()));
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(createProjectDocument(*p), 100);
  p->document.reset(parseDocument(xml).release());
  ASSERT_EQ(saveProjectPackage(*p), 100);
  closeProjectPackage(*p);
  deleteProjectPackage(p);
}

// An open package record for reading (closed and freed with the object).
class PackageHandle {
 public:
  explicit PackageHandle(const std::filesystem::path& path)
      : package_(Korveth::Nexmora::Data::makeProjectPackage(fromUtf8(path.string()))) {}
  ~PackageHandle() {
    if (package_ != nullptr) {
      Korveth::Nexmora::Data::closeProjectPackage(*package_);
      Korveth::Nexmora::Data::deleteProjectPackage(package_);
    }
  }
  PackageHandle(const PackageHandle&) = delete;
  PackageHandle& operator=(const PackageHandle&) = delete;
  Korveth::Nexmora::Data::ProjectPackage* get() const noexcept { return package_; }

 private:
  Korveth::Nexmora::Data::ProjectPackage* package_;
};

// A project state whose load records what it was given and answers a set
// code.
class RecordingState : public Korveth::Nexmora::Data::QvProjectStateBase {
 public:
  QvCode loadProjectFile(Korveth::Nexmora::Data::QvProjectInfoMgr& info, bool loadFlag) override {
    ++loads;
    lastFlag = loadFlag;
    if (onLoad) onLoad(info);
    return answer;
  }

  QvCode answer = Korveth::Nexmora::Foundation::QV_SUCCESS;
  int loads = 0;
  bool lastFlag = false;
  std::function<void(Korveth::Nexmora::Data::QvProjectInfoMgr&)> onLoad;
};

}  // namespace infomgrtest
