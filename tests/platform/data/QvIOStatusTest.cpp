/*
 * Checks that a status object hands back its scan entries, total and state as they were set, and
 * how it treats an index out of range.
 */
#include <gtest/gtest.h>

#include "QvIOStatus.h"

using Korveth::Nexmora::Data::QvIOScanStatus;
using Korveth::Nexmora::Data::QvIOStatus;
using Korveth::Nexmora::Foundation::QvString;

TEST(QvIOStatus, EntriesTotalAndStateAreKeptAsSet) {
  QvIOStatus status;
  EXPECT_EQ(status.size(), 0u);
  EXPECT_EQ(status.getIOState(), QvIOStatus::STATE_NONE);
  EXPECT_EQ(status.addItem(QvString(L"scan a"), 10), 0u);
  EXPECT_EQ(status.addItem(QvIOScanStatus{QvString(L"scan b"), 55}), 1u);
  EXPECT_TRUE(status.setProgress(0, 40));
  // Two entries occupy indices 0 and 1, so index 2 is the first one refused.
  EXPECT_FALSE(status.setProgress(2, 40));
  status.setTotalProgress(47);
  status.setIOState(QvIOStatus::STATE_PAUSED);
  ASSERT_EQ(status.size(), 2u);
  EXPECT_EQ(status.getAllProgress()[0], (QvIOScanStatus{QvString(L"scan a"), 40}));
  EXPECT_EQ(status.getAllProgress()[1], (QvIOScanStatus{QvString(L"scan b"), 55}));
  EXPECT_EQ(status.getTotalProgress(), 47);
  EXPECT_EQ(status.getIOState(), 3);

  // The new list replaces the old one: the size falls from 2 to 1.
  status.setAllProgress({{QvString(L"only"), 100}});
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status.getAllProgress()[0].name, QvString(L"only"));
}
