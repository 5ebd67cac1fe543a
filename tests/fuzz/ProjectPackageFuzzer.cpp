// Opens the input as a project package (.qvp). A package that opens must save
// over itself and open again. The first save may add to the document (the
// save pass writes the colour and camera attributes in both spellings); from
// then on a save and open must keep the document as it is.
#include <cstdint>
#include <sstream>
#include <string>

#include "document/CqvpDocument.h"
#include "document/CxmlFormatter.h"
#include "package/ProjectPackage.h"
#include "platform/common/QvUtf8.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace Korveth::Nexmora::Data;
using Korveth::Nexmora::Foundation::QV_SUCCESS;

namespace {

// The package's document as the project writer writes it; empty without one.
std::string documentText(const ProjectPackage& package) {
  if (package.document == nullptr) return {};
  std::ostringstream out;
  out.precision(15);
  CxmlFormatter formatter(out);
  if (!formatter.formatDocument(*package.document)) qvfuzz::fail("an opened document cannot be written");
  return out.str();
}

// Opens the package at path; the record is returned open (or closed after a failure).
ProjectPackage* open(const std::wstring& path, QvCode& code) {
  ProjectPackage* package = makeProjectPackage(path);
  if (package == nullptr) qvfuzz::fail("no package record");
  code = openProjectPackageChecked(*package);
  return package;
}

void discard(ProjectPackage*& package) {
  closeProjectPackage(*package);
  deleteProjectPackage(package);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qvfuzz::clearScratchFolder();
  const std::wstring path =
      Korveth::Nexmora::Foundation::fromUtf8(qvfuzz::writeScratchFile("project.qvp", data, size).string());
  QvCode code;
  ProjectPackage* package = open(path, code);
  if (code != QV_SUCCESS) {
    if (package->isOpen || package->document != nullptr) qvfuzz::fail("a package that failed to open stays open");
    discard(package);
    return 0;
  }
  if (package->document == nullptr || package->document->getRoot() == nullptr)
    qvfuzz::fail("a package opened without a document");
  std::string before;
  for (int cycle = 0; cycle < 2; ++cycle) {
    const std::string text = documentText(*package);
    if (cycle == 1) before = text;
    const QvCode saved = saveProjectPackage(*package);
    deleteProjectPackage(package);
    if (saved != QV_SUCCESS) qvfuzz::fail("an opened package cannot be saved", text);
    package = open(path, code);
    if (code != QV_SUCCESS) qvfuzz::fail("a saved package does not open again", text);
  }
  const std::string after = documentText(*package);
  discard(package);
  if (after != before) qvfuzz::fail("the document changed in a save and open", before + "\n---\n" + after);
  return 0;
}
