#pragma once
// Helpers of the tests that save project states into packages and check the
// saved package with Python (zipfile, ElementTree).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "package/ProjectPackage.h"
#include "ProjectStateTestSupport.h"

namespace statetest {

// Saves the state into a new package at `path`: the state's part, then the
// package write. The state's result; `packageCode` receives the write's.
inline bool saveState(QvProjectData& state, const std::filesystem::path& path, const std::wstring& preview = L"",
                      QvCode* packageCode = nullptr) {
  // The record is freed also when the save throws.
  struct Record {
    ProjectPackage* package;
    ~Record() {
      if (package != nullptr) closeProjectPackage(*package);
      deleteProjectPackage(package);
    }
  } record{makeProjectPackage(wide(path))};
  const bool saved = state.saveProjectState(record.package, preview);
  const QvCode code = saved ? saveProjectPackage(*record.package) : QV_FAILURE;
  if (packageCode != nullptr) *packageCode = code;
  return saved;
}

// Runs a Python check on the saved package: `body` sees `root` (the parsed
// project document), `names` (the package's entries) and `z` (the open zip).
// The script's exit status (0 when every assertion held).
inline int runPythonCheck(const std::filesystem::path& folder, const std::filesystem::path& qvp,
                          const std::string& body) {
  const std::filesystem::path script = folder / "check.py";
  std::ofstream(script) << "import sys, zipfile, xml.etree.ElementTree as ET\n"
                           "z = zipfile.ZipFile(sys.argv[1])\n"
                           "names = z.namelist()\n"
                           "xmls = [n for n in names if n.endswith('.xml')]\n"
                           "assert len(xmls) == 1, names\n"
                           "root = ET.fromstring(z.read(xmls[0]))\n"
                        << body << "\n";
  const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + qvp.string() + "'";
  return std::system(command.c_str());
}

}  // namespace statetest
