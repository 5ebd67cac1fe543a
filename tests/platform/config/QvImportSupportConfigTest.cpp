/*
 * Checks the two process-wide switches for native LAS and E57 import, and the scope object that
 * sets them for a block. The first test reads the switches before this code changes them; the
 * second changes them and restores the defaults at its end, so that later tests start from the
 * usual state.
 */
#include "platform/config/QvImportSupportConfig.h"

#include <gtest/gtest.h>

using Korveth::Nexmora::Config::QvImportSupportConfig;
using Korveth::Nexmora::Config::QvImportSupportConfigScope;

TEST(QvImportSupportConfigTest, NativeLasAndNativeE57AreOnUntilSet) {
  EXPECT_TRUE(QvImportSupportConfig::isLasNativeSupportEnabled());
  EXPECT_TRUE(QvImportSupportConfig::isE57NativeSupportEnabled());
}

TEST(QvImportSupportConfigTest, AScopeSetsBothSwitchesAndPutsBackWhatWasThere) {
  const struct { bool las, e57; } cases[] = {{false, false}, {false, true}, {true, true}, {true, false}};
  for (const auto& c : cases) {
    // Both start opposite to what the scope will set, so a scope that sets nothing, or puts back
    // fixed defaults, fails in some row.
    QvImportSupportConfig::setLasNativeSupportEnabled(!c.las);
    QvImportSupportConfig::setE57NativeSupportEnabled(!c.e57);
    {
      QvImportSupportConfigScope scope(c.las, c.e57);
      EXPECT_EQ(QvImportSupportConfig::isLasNativeSupportEnabled(), c.las);
      EXPECT_EQ(QvImportSupportConfig::isE57NativeSupportEnabled(), c.e57);
    }
    EXPECT_EQ(QvImportSupportConfig::isLasNativeSupportEnabled(), !c.las);
    EXPECT_EQ(QvImportSupportConfig::isE57NativeSupportEnabled(), !c.e57);
  }
  QvImportSupportConfig::restoreDefaults();
  EXPECT_EQ(QvImportSupportConfig::isLasNativeSupportEnabled(), QvImportSupportConfig::kLasNativeSupportDefault);
  EXPECT_EQ(QvImportSupportConfig::isE57NativeSupportEnabled(), QvImportSupportConfig::kE57NativeSupportDefault);
}
