#pragma once
// assembleProjectFile: a new project package (".qvp") that lists the given
// scan files (".qvs") in the given order, written by the project layer's save
// (the project state and the data repository), so that QvProject::loadFromFile
// opens it with every scan. A structured scan with its raster cache (the
// ".qvc" beside it) also gets its laser shot. The scans stay where they are;
// the package refers to them.
//
// The same file given twice (the same path, or two paths of one file) is
// listed once, where it comes first. The view parts of a project (navigator,
// cameras) are not written; the active limit box encloses every scan with a
// margin of 1 m.
//
// Result codes; nothing is written unless the result is 100:
// - 100 the package was written;
// - 1005 no scan file was given;
// - 103 a scan path or the project path has another extension (".qvs",
//   ".qvp"; any case), or is empty;
// - 1001 a scan file is missing or is not a regular file;
// - 1007 something exists at the project path already;
// - 1006 the project's folder is missing and could not be made (a folder
//   this call made is removed again when it fails later);
// - 1008 files cannot be made in the project's folder;
// - a scan file's load code when it does not load (100001, 100004, ...);
// - 101 the package could not be written, also when another save held the
//   process-wide save lock for 60 s;
// - 105 memory ran out.
#include <string>
#include <vector>

#include "platform/common/QvCode.h"

namespace Korveth::Nexmora::ImportExport {

Foundation::QvCode assembleProjectFile(const std::vector<std::wstring>& scanPaths, const std::wstring& projectPath);

}  // namespace Korveth::Nexmora::ImportExport
