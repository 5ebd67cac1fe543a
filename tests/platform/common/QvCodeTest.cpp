// Combining the outcomes of one load: a failure outweighs a note whatever
// their numbers (100003 must not hide 101), a note outweighs success, and of
// two outcomes of one weight the larger stays.
#include <gtest/gtest.h>

#include "platform/common/QvCode.h"

namespace {

using namespace Korveth::Nexmora::Foundation;

TEST(QvCode, ANoteNeverHidesAFailureInACombinedLoadCode) {
  struct Case {
    QvCode a, b, combined;
  };
  const Case cases[] = {
      {QV_SUCCESS, QV_SUCCESS, QV_SUCCESS},
      {QV_SUCCESS, QV_FILE_NOT_FOUND, QV_FILE_NOT_FOUND},
      {QV_OLDER_SCAN_SUBVERSION, QV_SUCCESS, QV_OLDER_SCAN_SUBVERSION},
      {QV_FILE_NOT_FOUND, QV_CACHE_FOLDER_UNUSABLE, QV_FILE_NOT_FOUND},
      {QV_CANCELLED, QV_OLDER_SCAN_SUBVERSION, QV_OLDER_SCAN_SUBVERSION},
      {QV_OLDER_SCAN_SUBVERSION, QV_FAILURE, QV_FAILURE},
      {QV_FAILURE, QV_OLDER_SCAN_SUBVERSION, QV_FAILURE},
      {QV_FILE_NOT_FOUND, QV_WRONG_FILE_TYPE, QV_WRONG_FILE_TYPE},
      {QV_CANCELLED, QV_OUT_OF_MEMORY, QV_OUT_OF_MEMORY},
      {QV_FAILURE, QV_INVALID_FILE, QV_INVALID_FILE},
      {QV_SUCCESS, QV_FAILURE, QV_FAILURE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qvCombineLoadCodes(c.a, c.b), c.combined) << c.a << " with " << c.b;
    EXPECT_EQ(qvCombineLoadCodes(c.b, c.a), c.combined) << c.b << " with " << c.a;
  }
}

}  // namespace
