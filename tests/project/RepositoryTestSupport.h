#pragma once
// Builders the repository tests share.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/common/QvUUID.h"
#include "platform/data/QvShot.h"
#include "project/QvDataRepository.h"
#include "support/TestData.h"

namespace repotest {

using namespace Korveth::Nexmora::Data;
using namespace Korveth::Nexmora::Foundation;

// A readable fixed identifier: bytes all zero but the last two.
inline QvUUID id(int n, int family = 0) {
  std::array<uint8_t, 16> bytes{};
  bytes[14] = uint8_t(family);
  bytes[15] = uint8_t(n);
  return QvUUID(bytes);
}

inline QvLaserShot* laser(int n, const std::wstring& path = L"/scans/s.qvs") {
  return new QvLaserShot(id(n), QvString(id(n, 9).toLegacyString()), QvString(path),
                         QvString(L"scan " + std::to_wstring(n)));
}
inline QvUnstructuredShot* unstructured(int n, const std::wstring& path = L"/scans/u.qvs") {
  return new QvUnstructuredShot(id(n), QvString(id(n, 9).toLegacyString()), QvString(path),
                                QvString(L"cloud " + std::to_wstring(n)));
}

// Points the system temporary folder (TMPDIR) at a folder of its own while
// it lives, so that the package's temporary folders stay inside the test.
class TempDirScope {
 public:
  TempDirScope() {
    const char* old = std::getenv("TMPDIR");
    saved_ = old ? old : "";
    had_ = old != nullptr;
    setenv("TMPDIR", tmp_.path().c_str(), 1);
  }
  ~TempDirScope() {
    if (had_) setenv("TMPDIR", saved_.c_str(), 1);
    else unsetenv("TMPDIR");
  }

 private:
  qvtest::ScratchDir tmp_;
  std::string saved_;
  bool had_ = false;
};

// A package `folder`/Site.qvp holding one document entry with the text,
// zipped by Python's zipfile.
inline std::filesystem::path zipDocument(const std::filesystem::path& folder, const std::string& text) {
  const auto xml = folder / "doc.xml";
  std::ofstream(xml) << text;
  const auto out = folder / "Site.qvp";
  std::filesystem::remove(out);
  auto r = qvtest::runCommand(qvtest::python() +
                              " -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w');"
                              " z.write(sys.argv[2],'doc.xml'); z.close()\" '" +
                              out.string() + "' '" + xml.string() + "'");
  EXPECT_EQ(r.status, 0) << r.output;
  return out;
}

inline QvTransform shift(double x, double y, double z) { return QvTransform(QvRotationMatrix(), {x, y, z}); }

}  // namespace repotest
