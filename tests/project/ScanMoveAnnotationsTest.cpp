// Moving a scan through QvScan::setFullTransform moves the annotations
// attached to it, and only those: the documents saved before and after the
// move are compared by a numpy script.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "AnnotationProjectSupport.h"
#include "ScanHandleTestSupport.h"

namespace statetest {
namespace {

class ScanMoveAnnotationsTest : public AnnotationProjectFixture {};

TEST_F(ScanMoveAnnotationsTest, SetFullTransformMovesEveryAnnotationOfTheScanAndNothingElse) {
  const AnnotationPackage package = buildAnnotationPackage();
  ASSERT_FALSE(package.qvp.empty());
  const QvTransform move = scanhandletest::placement({0.3, -0.2, 0.7}, {10.0, -5.0, 2.5});

  const fs::path before = path("before.xml"), after = path("after.xml");
  QvCode code = QV_FAILURE;
  QvSharedPtr<QvProject> project = open(package.qvp, code);
  ASSERT_EQ(code, QV_SUCCESS);
  QvProjectData* state = stateOf(project);
  ASSERT_NE(state, nullptr);
  // Set by hand so that the first save writes although nothing was edited. Both compared documents
  // then come from the same writer and differ by the move alone.
  state->setIsProjectDirty(true);
  ASSERT_EQ(project->save(), QV_SUCCESS);
  // Both saves go to the same package, so its document has to be extracted before the second save
  // replaces it.
  auto r = runFixtureScript({"document", package.qvp.string(), before.string()});
  ASSERT_EQ(r.status, 0) << r.output;

  QvSharedPtr<QvScan> scan = project->getScanById(QvString(package.scan1));
  ASSERT_TRUE(scan);
  ASSERT_TRUE(scan->setFullTransform(move));
  // The flag is not set by hand this time: the move itself has to mark the project changed for
  // this save to write it.
  ASSERT_EQ(project->save(), QV_SUCCESS);
  r = runFixtureScript({"document", package.qvp.string(), after.string()});
  ASSERT_EQ(r.status, 0) << r.output;

  const QvRotationMatrix rotation = move.getRotation();
  const QvVector3T<double> t = move.getTranslation();
  std::string command = "/usr/bin/python3 " + quoted(sourcePath("tests/project/data/scan_move_check.py")) + " " +
                        quoted(before.string()) + " " + quoted(after.string()) + " " +
                        quoted(package.shot1.getString());
  char number[64];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // Nine rotation entries go out row by row, followed by the three translation values. 17
      // digits keep each double exact, and the leading blank separates the arguments.
      std::snprintf(number, sizeof number, " %.17g", rotation(i, j));
      command += number;
    }
  for (double v : {t.x, t.y, t.z}) {
    std::snprintf(number, sizeof number, " %.17g", v);
    command += number;
  }
  // Joins the error stream to the output, so a Python traceback shows up in the failure message.
  const auto check = qvtest::runCommand(command + " 2>&1");
  EXPECT_EQ(check.status, 0) << check.output;
}

}  // namespace
}  // namespace statetest
