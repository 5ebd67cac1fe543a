/*
 * Checks how a project's save history grows over repeated saves, reopening and a change of
 * application version. saveOnce has the repository fill an empty metadata element and copies the
 * entries out; reread clears the repository's metadata and feeds such a copy back, as opening the
 * saved file would. The fixture sets a fixed save identity before each of its tests and removes it
 * afterwards, because the override outlives a single test.
 */
#include <gtest/gtest.h>

#include <regex>

#include "document/CqvpDocument.h"
#include "document/CqvpElements.h"
#include "platform/common/QvUtf8.h"
#include "project/QvDataRepository.h"

using namespace Korveth::Nexmora::Data;
using namespace Korveth::Nexmora::Foundation;

namespace {

using Impl = QvDataRepository::QvDataRepositoryImpl;

struct Written {
  std::wstring application, version, user, timestamp;
  int count;
};

// One save: the history as written into a fresh "ProjectMetaData".
std::vector<Written> saveOnce(Impl& r) {
  CqvpProjectMetaData meta;
  r.appendSaveHistoryEntry(&meta);
  EXPECT_EQ(meta.MajorVersion, 1);
  EXPECT_EQ(meta.MinorVersion, 6);
  EXPECT_EQ(meta.PatchVersion, 0);
  std::vector<Written> out;
  for (const CqvpSaveInformation* s : meta.SaveInformation)
    out.push_back({s->Application, s->ApplicationVersion, s->UserId, s->Timestamp, s->Count});
  return out;
}

// Reading the saved file: a repository whose history is what was written.
void reread(Impl& r, const std::vector<Written>& written) {
  CqvpProjectMetaData meta;
  for (const Written& w : written) {
    CqvpSaveInformation* s = meta.addSaveInformation();
    s->Application = w.application;
    s->ApplicationVersion = w.version;
    s->UserId = w.user;
    s->Timestamp = w.timestamp;
    s->Count = w.count;
  }
  // Cleared first, so that no entry from earlier saves can remain beside those read below.
  r.metadata = RepositoryMetadata();
  ASSERT_TRUE(r.readProjectMetaData(&meta));
}

std::vector<int> counts(const std::vector<Written>& w) {
  std::vector<int> c;
  for (const Written& e : w) c.push_back(e.count);
  return c;
}

class SaveHistory : public ::testing::Test {
 protected:
  void SetUp() override { use(L"1.0.0.0"); }
  void TearDown() override { setSaveIdentityOverride(nullptr); }
  void use(const std::wstring& version) {
    SaveIdentity id{L"Host", version, L"anna"};
    setSaveIdentityOverride(&id);
  }
};

}  // namespace

TEST_F(SaveHistory, CountsAcrossSavesAndReopening) {
  QvDataRepository repo;
  Impl& r = repo.impl();
  const auto first = saveOnce(r);
  ASSERT_EQ(first.size(), 2u);
  // A repository without history writes two entries on its first save, both under the current
  // identity and both with count 0.
  EXPECT_EQ(counts(first), (std::vector<int>{0, 0}));
  for (const Written& w : first) {
    EXPECT_EQ(w.application, L"Host");
    EXPECT_EQ(w.version, L"1.0.0.0");
    EXPECT_EQ(w.user, L"anna");
  }
  // The project stays open: saves two and three both write count 1.
  EXPECT_EQ(counts(saveOnce(r)), (std::vector<int>{0, 1}));
  const auto third = saveOnce(r);
  EXPECT_EQ(counts(third), (std::vector<int>{0, 1}));
  // Each save counts on from this stored value, not from the last one written: 0 + 1 gives 1 for
  // the second and the third save alike.
  EXPECT_EQ(r.metadata.saveHistory.back().count, 0u);  // the repository keeps what it read
  // Read the saved file, save again: 2.
  reread(r, third);
  const auto fourth = saveOnce(r);
  // The reread stored a count of 1, so this save writes 1 + 1 = 2.
  EXPECT_EQ(counts(fourth), (std::vector<int>{0, 2}));
  // Another version appends an entry with count 0.
  use(L"2.0.0.0");
  const auto fifth = saveOnce(r);
  // The middle entry is 1 again because the 2 was written but not read back. The new version does
  // not match the last entry, so that count is not raised.
  EXPECT_EQ(counts(fifth), (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(fifth.back().version, L"2.0.0.0");
  // An appended entry does enter the repository's history, unlike a raised count.
  EXPECT_EQ(r.metadata.saveHistory.size(), 3u);
}

TEST_F(SaveHistory, MetadataCarriedAndVersionWritten) {
  QvDataRepository repo;
  Impl& r = repo.impl();
  CqvpProjectMetaData read;
  read.MajorVersion = 1;
  read.MinorVersion = 2;
  read.PatchVersion = 3;
  read.UlvaneCustomerKey = L"key-7";
  ASSERT_TRUE(r.readProjectMetaData(&read));
  EXPECT_EQ(r.metadata.minorVersion, 2u);
  EXPECT_FALSE(r.readProjectMetaData(nullptr));
  CqvpProjectMetaData written;
  r.appendSaveHistoryEntry(&written);
  EXPECT_EQ(written.MinorVersion, 6);  // whatever was read
  EXPECT_EQ(written.OldestCompatibleReaderMajorVersion, 1);
  EXPECT_EQ(written.UlvaneCustomerKey, L"key-7");
  r.appendSaveHistoryEntry(nullptr);  // nothing
}

TEST(SaveHistoryIdentity, ProcessIdentityAndTimestamp) {
  setSaveIdentityOverride(nullptr);
  const SaveIdentity id = currentSaveIdentity();
  // Without an override the application name is that of the test program, so renaming the binary
  // breaks this line.
  EXPECT_EQ(id.application, L"tests_project");
  EXPECT_EQ(id.version, L"0.0.0.0");
  const std::string stamp = toUtf8(formatUtcTimestamp());
  // regex_match must cover the whole string, so a fraction of a second or a zone suffix would
  // fail.
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})"))) << stamp;
}
