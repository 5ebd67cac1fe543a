/*
 * Checks how identifiers are made, written as text, parsed and ordered. Fresh ones are tested for
 * uniqueness and for their version and variant bits in one thread, across a fork, and in several
 * threads while random failure is simulated. Text tests go from bytes to both written forms and
 * back through each way of parsing. A fixed byte pattern gives known text, and nil stands for a
 * failed parse in the calls that return an identifier.
 */
#include "platform/common/QvUUID.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/common/QvString.h"

using Korveth::Nexmora::Foundation::QvString;
using Korveth::Nexmora::Foundation::QvUUID;

namespace {

QvUUID counting() {
  std::array<uint8_t, 16> bytes{};
  // The largest value is 15 * 17 = 255, so each byte shows one hex digit twice. Byte 6 is 0x66,
  // which is not version 4, so the constructor has to store given bytes without setting version
  // bits.
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(i * 17 % 256);  // 00 11 22 ... ff
  return QvUUID(bytes);
}

TEST(QvUUID, FreshIdentifiersAreRandomVersion4) {
  std::unordered_set<QvUUID> seen;
  for (int i = 0; i < 2000; ++i) {
    const QvUUID id;
    ASSERT_FALSE(id.isNil());
    // The high half of byte 6 is the version. The top two bits of byte 8 are the variant, binary
    // 10, so that byte lies between 0x80 and 0xBF.
    EXPECT_EQ(id.getBytes()[6] >> 4, 4);
    EXPECT_EQ(id.getBytes()[8] >> 6, 2);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 2000u);
  EXPECT_TRUE(QvUUID::nil().isNil());
}

// Identifiers come from a per-thread block of random bytes; a forked child
// gets a copy of that block and must not hand out what the parent will.
TEST(QvUUID, AForkedChildNeverRepeatsTheParentsIdentifiers) {
  const QvUUID first;  // the block is filled now
  (void)first;
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  constexpr int kEach = 8;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeEnds[0]);
    // The child writes 8 * 16 = 128 bytes, which fits in the pipe, so it can finish before the
    // parent starts reading. It leaves with _exit so that it runs no exit handlers and does not
    // flush output buffers copied from the parent.
    for (int i = 0; i < kEach; ++i) {
      const QvUUID id;
      if (::write(pipeEnds[1], id.getBytes().data(), 16) != 16) ::_exit(2);
    }
    ::_exit(0);
  }
  ::close(pipeEnds[1]);
  std::vector<QvUUID> parent;
  // Parent and child both draw right after the fork, when a copied block would give the same bytes
  // on both sides.
  for (int i = 0; i < kEach; ++i) parent.push_back(QvUUID());
  std::vector<QvUUID> fromChild;
  // The read loop ends at end of file, which comes once no write end is open. That is why the
  // parent closes its own copy first; otherwise it would wait forever.
  std::array<uint8_t, 16> bytes{};
  while (::read(pipeEnds[0], bytes.data(), 16) == 16) fromChild.push_back(QvUUID(bytes));
  ::close(pipeEnds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit code is 2 after a short write, so missing identifiers are not mistaken for unique
  // ones.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(fromChild.size(), size_t(kEach));
  for (const QvUUID& id : fromChild) EXPECT_EQ(std::count(parent.begin(), parent.end(), id), 0) << id.getString();
}

TEST(QvUUID, TextFormsAndRoundTrips) {
  const QvUUID id = counting();
  EXPECT_EQ(id.toLegacyString(), L"{00112233-4455-6677-8899-AABBCCDDEEFF}");
  EXPECT_EQ(id.getWString(), L"00112233-4455-6677-8899-aabbccddeeff");
  EXPECT_EQ(id.getString(), "00112233-4455-6677-8899-aabbccddeeff");
  EXPECT_EQ(QvUUID::nil().toLegacyString(), L"{00000000-0000-0000-0000-000000000000}");
  for (int i = 0; i < 200; ++i) {
    const QvUUID fresh;
    EXPECT_EQ(QvUUID::fromLegacyString(fresh.toLegacyString()), fresh);
    // The plain lower-case form goes through the same parser as the braced upper-case one.
    EXPECT_EQ(QvUUID::fromLegacyString(fresh.getWString()), fresh);
    EXPECT_EQ(QvUUID(fresh.getString()), fresh);
    const std::wstring legacy = fresh.toLegacyString();
    EXPECT_EQ(QvUUID::fromLegacyString(legacy.c_str(), legacy.size()), fresh);
    EXPECT_EQ(QvUUID::fromLegacyString(QvString(legacy).view()), fresh);
  }
}

TEST(QvUUID, ParsingAcceptsBothFormsAndRefusesMalformedText) {
  const QvUUID id = counting();
  const wchar_t* accepted[] = {
      L"{00112233-4455-6677-8899-AABBCCDDEEFF}",
      L"{00112233-4455-6677-8899-aabbccddeeff}",
      L"00112233-4455-6677-8899-AaBbCcDdEeFf",
      L"  {00112233-4455-6677-8899-AABBCCDDEEFF}\n",
  };
  for (const wchar_t* text : accepted) {
    SCOPED_TRACE(QvString(text).getString());
    // Starting from nil shows that a successful parse really wrote the result.
    QvUUID out = QvUUID::nil();
    EXPECT_TRUE(QvUUID::parse(std::wstring_view(text), out));
    EXPECT_EQ(out, id);
    EXPECT_EQ(QvUUID::fromLegacyString(text), id);
  }
  // Braces come as a pair or not at all, and dashes have fixed places. In the row with the moved
  // dash the length and the digit count are right, so counting alone would accept it. U+0146 cut
  // to one byte is 0x46, the letter F, so characters have to be tested at full width.
  const wchar_t* refused[] = {
      L"",
      L"{}",
      L"{00112233-4455-6677-8899-AABBCCDDEEFF",
      L"00112233-4455-6677-8899-AABBCCDDEEFF}",
      L"{{00112233-4455-6677-8899-AABBCCDDEEFF}}",
      L"00112233-4455-6677-8899-AABBCCDDEEF",
      L"00112233-4455-6677-8899-AABBCCDDEEFF0",
      L"00112233445566778899AABBCCDDEEFF",
      L"0011223-34455-6677-8899-AABBCCDDEEFF",
      L"00112233_4455-6677-8899-AABBCCDDEEFF",
      L"g0112233-4455-6677-8899-AABBCCDDEEFF",
      L"00112233-4455-6677-8899-AABBCCDDEE\u00C6F",
      L"00112233-4455-6677-8899-AABBCCDDEE\u0146F",  // low byte of a digit, not a digit
      L"{00112233-4455-6677-8899-AABBCCDDEEFF}x",
  };
  for (const wchar_t* text : refused) {
    SCOPED_TRACE(QvString(text).getString());
    // A known value in the output shows that a refused text writes nothing.
    QvUUID out = id;
    EXPECT_FALSE(QvUUID::parse(std::wstring_view(text), out));
    EXPECT_EQ(out, id);  // untouched
    EXPECT_TRUE(QvUUID::fromLegacyString(text).isNil());
    EXPECT_TRUE(QvUUID(QvString(text).getString()).isNil());
  }
  EXPECT_TRUE(QvUUID::fromLegacyString(nullptr, 0).isNil());
  EXPECT_TRUE(QvUUID(static_cast<const char*>(nullptr)).isNil());
}

TEST(QvUUID, OrdersByBytesLikeItsText) {
  std::vector<QvUUID> ids(300);
  ids.push_back(QvUUID::nil());
  ids.push_back(counting());
  std::vector<QvUUID> byId = ids;
  std::sort(byId.begin(), byId.end());
  std::vector<QvUUID> byText = ids;
  // Text order matches byte order because the text has a fixed width, its dashes stand in the same
  // places, and the digits 0 to 9 sort before the capitals A to F.
  std::sort(byText.begin(), byText.end(),
            [](const QvUUID& a, const QvUUID& b) { return a.toLegacyString() < b.toLegacyString(); });
  EXPECT_EQ(byId, byText);
  EXPECT_EQ(byId.front(), QvUUID::nil());
  std::map<QvUUID, int> map;
  for (size_t i = 0; i < ids.size(); ++i) map[ids[i]] = int(i);
  EXPECT_EQ(map.size(), ids.size());
  // The fixed identifier was added last, after 300 fresh ones and nil, so its index is 301.
  EXPECT_EQ(map.at(counting()), int(ids.size() - 1));
  const QvUUID copy = counting();
  // Neither is less than the other, which is how std::map recognises equal keys.
  EXPECT_FALSE(copy < counting());
  EXPECT_FALSE(counting() < copy);
}

}  // namespace

// With both random sources failing, identifiers still differ within the
// process (from every thread) and keep their version and variant bits.
TEST(QvUUID, WithoutRandomSourcesIdentifiersStayUniqueInTheProcess) {
  // The failure switch is set before a thread starts and put back by the destructor, even if the
  // test leaves early. Left on, it would affect later tests in the process.
  struct Seam {
    Seam() { Korveth::Nexmora::Foundation::qvUUIDSimulateRandomFailure(true); }
    ~Seam() { Korveth::Nexmora::Foundation::qvUUIDSimulateRandomFailure(false); }
  } seam;
  constexpr int kThreads = 4;
  constexpr int kEach = 5000;
  std::vector<std::vector<QvUUID>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&made, t] {
      // No lock is needed: the outer vector has its full size already and each thread appends to
      // its own list. The lists are read after the joins.
      for (int i = 0; i < kEach; ++i) made[size_t(t)].push_back(QvUUID());
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::unordered_set<QvUUID> seen;
  for (const auto& list : made) {
    for (const QvUUID& id : list) {
      EXPECT_FALSE(id.isNil());
      EXPECT_EQ(id.getBytes()[6] >> 4, 4);
      EXPECT_EQ(id.getBytes()[8] >> 6, 2);
      seen.insert(id);
    }
  }
  EXPECT_EQ(seen.size(), size_t(kThreads) * kEach);
}
