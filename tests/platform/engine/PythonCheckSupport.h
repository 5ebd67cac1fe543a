#pragma once
// Runs a check script with Debian's Python on a file of a scratch folder.
#include <fstream>
#include <string>

#include "platform/engine/EngineTestSupport.h"
#include "support/TestData.h"

namespace enginetest {

// Writes the script beside the file and runs it with the file as argument.
inline qvtest::CommandResult runPythonCheck(const ScratchFolder& folder, const std::string& script,
                                            const std::string& file) {
  const std::string path = folder.narrow("check.py");
  std::ofstream(path) << script;
  return qvtest::runCommand(qvtest::python() + " " + path + " " + file);
}

}  // namespace enginetest
