// Permanently deleting points through an open project: the answer says
// whether every scan file could be rewritten, and a rewrite that cannot be
// written leaves the scan file and the loaded scan as they were.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <memory>

#include "platform/engine/IQvPointClassifier.h"
#include "ProjectEditsTestSupport.h"

namespace handletest {
namespace {

namespace engine = Korveth::Nexmora::Engine;

// Deletes the points below x = 5 (scan frame): half of the first scan.
struct DeleteBelowFive final : engine::IQvPointClassifier {
  uint8_t classify(const engine::VoxelTreeRunTime&, const engine::VoxelContainer&, uint32_t,
                   const QvVector3T<double>& p) const override {
    return p.x < 5.0 ? engine::kPointDeleted : 0;
  }
};

// Caps the size of files this process writes (SIGXFSZ ignored, so a write
// past the cap fails with EFBIG) until it goes out of scope.
class FileSizeCap {
 public:
  explicit FileSizeCap(rlim_t bytes) {
    EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &old_), 0);
    previous_ = signal(SIGXFSZ, SIG_IGN);
    struct rlimit cap = old_;
    cap.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &cap), 0);
  }
  ~FileSizeCap() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, previous_);
  }
  FileSizeCap(const FileSizeCap&) = delete;
  FileSizeCap& operator=(const FileSizeCap&) = delete;

 private:
  struct rlimit old_ {};
  sighandler_t previous_ = SIG_DFL;
};

class QvProjectPermanentDeletionTest : public ProjectEditsFixture {};

TEST_F(QvProjectPermanentDeletionTest, AFailedRewriteAnswersFalseAndKeepsTheOldScanFile) {
  QvSharedPtr<QvProject> project = open(qvp_);
  ASSERT_TRUE(project);
  engine::PointCloudProject* points = engineOf(*project);
  ASSERT_NE(points, nullptr);
  engine::VoxelTreeRunTime* first = points->getScanAt(0);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(QvUUID::fromLegacyString(first->getId()), specs_[0].id);
  ASSERT_EQ(first->getTotalAmountOfPoints(), 40u);
  const fs::path file = specs_[0].file;
  const std::string before = bytesOf(file);
  points->setPointClassifier(std::make_shared<DeleteBelowFive>());

  {
    // Less than a scan header: no rewrite can be written.
    FileSizeCap cap(64 << 10);
    EXPECT_FALSE(project->permanentlyDeletePoints());
  }
  EXPECT_EQ(bytesOf(file), before);
  EXPECT_EQ(first->getTotalAmountOfPoints(), 40u);
  for (const auto& entry : fs::directory_iterator(file.parent_path()))
    EXPECT_EQ(entry.path().string().find(".shrink"), std::string::npos) << entry.path();

  // Once the rewrite can be written, it is done and answers true.
  EXPECT_TRUE(project->permanentlyDeletePoints());
  EXPECT_EQ(first->getTotalAmountOfPoints(), 20u);
  EXPECT_NE(bytesOf(file), before);
}

}  // namespace
}  // namespace handletest
