// The three-at-a-time page check agrees with the checksum of each page alone,
// for every count of pages (whole triples and the pages left over), page
// sizes of the format's range, and a damaged page anywhere.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "platform/e57/E57Reader.h"

namespace {

using namespace Korveth::Nexmora::E57;

void seal(uint8_t* page, size_t pageSize) {
  const uint32_t crc = crc32c(page, pageSize - 4);
  for (int k = 0; k < 4; ++k) page[pageSize - 4 + size_t(k)] = uint8_t(crc >> (24 - 8 * k));
}

TEST(E57PageChecksum, PagesCheckedTogetherAgreeWithEachPageAlone) {
  const uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(crc32c(text, sizeof text), 0xE3069283u);
  std::mt19937 rng(5);
  for (size_t pageSize : {64u, 1020u + 4u, 4096u, 1000u}) {
    for (uint64_t count : {1u, 2u, 3u, 4u, 7u, 9u}) {
      for (uint64_t damaged = 0; damaged <= count; ++damaged) {
        SCOPED_TRACE(testing::Message() << pageSize << " bytes, " << count << " pages, damaged " << damaged);
        std::vector<uint8_t> pages(pageSize * count);
        for (auto& b : pages) b = uint8_t(rng());
        for (uint64_t i = 0; i < count; ++i) seal(pages.data() + i * pageSize, pageSize);
        if (damaged < count) pages[damaged * pageSize + rng() % (pageSize - 4)] ^= 0x10;
        std::vector<uint8_t> good(count, 7);
        const uint64_t passed = checkPages(pages.data(), count, pageSize, good.data());
        EXPECT_EQ(passed, damaged < count ? count - 1 : count);
        for (uint64_t i = 0; i < count; ++i) EXPECT_EQ(good[i], i == damaged ? 0 : 1) << i;
      }
    }
  }
}

}  // namespace
