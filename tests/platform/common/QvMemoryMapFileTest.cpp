/*
 * Tests read-only file access by cursor, by offset and through a memory mapping, comparing the
 * bytes with known content written to a scratch folder. A file is opened first and may then be
 * mapped; cursor reads advance a position, while positioned reads take their own offset and work
 * with or without the mapping. The tests also cover range checks, offsets above 32 bits, refused
 * paths, transfer of ownership and reads shared by threads.
 */
#include "platform/common/QvMemoryMapFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <numeric>
#include <thread>
#include <vector>

#include "platform/common/QvUtf8.h"
#include "support/TestData.h"

using namespace Korveth::Nexmora::Foundation;

namespace {

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> bytes(n);
  // The second term shifts each block of 256 bytes by one, so byte 0 is 0 and byte 256 is 1.
  // Without it the content would repeat every 256 bytes and a read at a wrong offset could go
  // unnoticed.
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>((i * 131u + (i >> 8)) & 0xFF);
  return bytes;
}

std::string writeFile(const qvtest::ScratchDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = (dir / name).string();
  // The stream is flushed and closed on return, before the caller opens the path.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// The system may reuse a closed number, so this answer means something only if nothing was opened
// since the close.
bool descriptorIsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(QvMemoryMapFile, SequentialPositionedAndMappedReadsAgree) {
  qvtest::ScratchDir dir;
  const auto bytes = pattern(200'003);
  // A non-ASCII name exercises the wide-path conversion.
  const std::string path = writeFile(dir, "sc\xC3\xA4n.qvs", bytes);
  QvMemoryMapFile file;
  ASSERT_TRUE(file.createFileHandleOnlyRead(fromUtf8(path)));
  EXPECT_EQ(file.getSize(), bytes.size());
  EXPECT_EQ(file.getPosition(), 0u);

  std::vector<uint8_t> head(98'605);
  ASSERT_TRUE(file.read(head.data(), head.size()));
  EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));
  EXPECT_EQ(file.getPosition(), head.size());
  std::vector<uint8_t> rest(bytes.size() - head.size());
  ASSERT_TRUE(file.read(rest.data(), rest.size()));
  EXPECT_TRUE(std::equal(rest.begin(), rest.end(), bytes.begin() + head.size()));
  uint8_t one = 0;
  EXPECT_FALSE(file.read(&one, 1));
  EXPECT_EQ(file.getPosition(), bytes.size()) << "a failed read leaves the cursor";

  ASSERT_TRUE(file.map());
  ASSERT_NE(file.getData(), nullptr);
  EXPECT_EQ(std::memcmp(file.getData(), bytes.data(), bytes.size()), 0);
  const uint8_t* firstMapping = file.getData();
  EXPECT_TRUE(file.map());
  EXPECT_EQ(file.getData(), firstMapping) << "mapping twice answers the same mapping";
  // Positioned reads give the same bytes mapped and unmapped.
  for (bool mapped : {true, false}) {
    if (!mapped) file.unmap();
    EXPECT_EQ(file.isMapped(), mapped);
    uint8_t buf[7];
    ASSERT_TRUE(file.readAt(123'456, buf, sizeof buf));
    EXPECT_EQ(std::memcmp(buf, bytes.data() + 123'456, sizeof buf), 0);
  }
}

// Every read inside the file succeeds; every read leaving it fails and writes nothing.
TEST(QvMemoryMapFile, RangesAreCheckedAgainstTheSize) {
  qvtest::ScratchDir dir;
  const auto bytes = pattern(4096);
  QvMemoryMapFile file;
  ASSERT_TRUE(file.createFileHandleOnlyReadUtf8(writeFile(dir, "f.bin", bytes)));
  ASSERT_TRUE(file.map());
  struct Case {
    uint64_t offset;
    uint64_t count;
    bool inside;
  };
  // Offset 4096 with count 0 touches the end and is inside, but 5000 with count 0 is not. In the
  // last three cases offset plus count wraps to 0, 1 and 2, so comparing that sum with the size
  // would accept them.
  const Case cases[] = {
      {0, 0, true},
      {0, 4096, true},
      {4095, 1, true},
      {4096, 0, true},
      {4096, 1, false},
      {4095, 2, false},
      {0, 4097, false},
      {5000, 0, false},
      {1, UINT64_MAX, false},
      {UINT64_MAX, 2, false},
      {UINT64_MAX - 1, 4, false},
  };
  // One byte longer than the file, so that a read of 4097 bytes can be tried without overrunning
  // the buffer.
  std::vector<uint8_t> buf(4097, 0xEE);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " count " << c.count);
    const size_t n = c.count > buf.size() ? buf.size() : static_cast<size_t>(c.count);
    // Counts larger than the buffer are tried only through getRange, which copies nothing.
    const bool sizeFits = c.count <= buf.size();
    if (sizeFits) {
      EXPECT_EQ(file.readAt(c.offset, buf.data(), n), c.inside);
      if (c.inside && n > 0) {
        EXPECT_EQ(std::memcmp(buf.data(), bytes.data() + c.offset, n), 0);
      }
    }
    EXPECT_EQ(file.getRange(c.offset, c.count) != nullptr, c.inside);
  }
  std::fill(buf.begin(), buf.end(), 0xEE);
  EXPECT_FALSE(file.readAt(4000, buf.data(), 200));
  EXPECT_EQ(buf[0], 0xEE) << "a refused read writes nothing";
  // The cursor may be placed past the end; it is the read that fails.
  EXPECT_TRUE(file.setPosition(10'000));
  EXPECT_FALSE(file.read(buf.data(), 1));

  // A file shortened after it was opened: positioned reads past its new end fail.
  file.unmap();
  ASSERT_EQ(::truncate((dir / "f.bin").c_str(), 1000), 0);
  EXPECT_EQ(file.getSize(), 4096u) << "the size is the one seen at open";
  EXPECT_TRUE(file.readAt(0, buf.data(), 1000));
  // Bytes 500 to 1500 lie within the remembered 4096, so only the short read from the system
  // reveals the failure.
  EXPECT_FALSE(file.readAt(500, buf.data(), 1000));
}

// Offsets beyond 4 GiB, in a sparse file that takes almost no disk space.
TEST(QvMemoryMapFile, OffsetsBeyondFourGiB) {
  qvtest::ScratchDir dir;
  const std::string path = (dir / "sparse.bin").string();
  constexpr uint64_t kSize = (uint64_t{5} << 30) + 12;
  // Cut to 32 bits this offset would be 3, which lies in a hole of zeros, so the wrong read would
  // not find the mark.
  constexpr uint64_t kMark = (uint64_t{4} << 30) + 3;
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const bool made = ::ftruncate(fd, static_cast<off_t>(kSize)) == 0 &&
                      ::pwrite(fd, "mark", 4, static_cast<off_t>(kMark)) == 4 &&
                      ::pwrite(fd, "tail", 4, static_cast<off_t>(kSize - 4)) == 4;
    ::close(fd);
    if (!made) GTEST_SKIP() << "no room for a sparse 5 GiB file here";
  }
  QvMemoryMapFile file;
  ASSERT_TRUE(file.createFileHandleOnlyReadUtf8(path));
  EXPECT_EQ(file.getSize(), kSize);
  // The fifth byte stays zero and ends the string for the comparisons.
  char buf[5] = {};
  ASSERT_TRUE(file.readAt(kMark, buf, 4));
  EXPECT_STREQ(buf, "mark");
  ASSERT_TRUE(file.setPosition(kSize - 4));
  ASSERT_TRUE(file.read(buf, 4));
  EXPECT_STREQ(buf, "tail");
  EXPECT_FALSE(file.readAt(kSize - 3, buf, 4));
  ASSERT_TRUE(file.map());
  EXPECT_EQ(std::memcmp(file.getRange(kMark, 4), "mark", 4), 0);
  EXPECT_EQ(file.getData()[kMark - 1], 0);
  EXPECT_EQ(std::memcmp(file.getData() + kSize - 4, "tail", 4), 0);
}

TEST(QvMemoryMapFile, RefusesWhatIsNotARegularFile) {
  qvtest::ScratchDir dir;
  const std::string fifo = (dir / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  QvMemoryMapFile file;
  EXPECT_FALSE(file.createFileHandleOnlyReadUtf8((dir / "missing").string()));
  EXPECT_FALSE(file.createFileHandleOnlyReadUtf8(dir.path().string())) << "a folder";
  // A plain read-only open of a pipe waits for a writer; as there is none, the test would hang.
  EXPECT_FALSE(file.createFileHandleOnlyReadUtf8(fifo)) << "a pipe, without blocking";
  EXPECT_FALSE(file.createFileHandleOnlyReadUtf8(""));
  // The view has three characters including a null, where a C path would silently end after the
  // first.
  EXPECT_FALSE(file.createFileHandleOnlyRead(std::wstring_view(L"a\0b", 3)));
  EXPECT_FALSE(file.isOpen());
  EXPECT_EQ(file.getSize(), 0u);
  uint8_t b;
  EXPECT_FALSE(file.read(&b, 1));
  EXPECT_FALSE(file.readAt(0, &b, 0)) << "a closed file reads nothing, not even zero bytes";
  EXPECT_FALSE(file.map());
  EXPECT_FALSE(file.setPosition(0));

  // An empty file opens, reads zero bytes, and cannot be mapped.
  ASSERT_TRUE(file.createFileHandleOnlyReadUtf8(writeFile(dir, "empty", {})));
  EXPECT_EQ(file.getSize(), 0u);
  EXPECT_TRUE(file.readAt(0, nullptr, 0));
  EXPECT_FALSE(file.readAt(0, &b, 1));
  // The system refuses mappings of length zero, so an empty file is readable but has no data
  // pointer.
  EXPECT_FALSE(file.map());
  EXPECT_EQ(file.getData(), nullptr);
}

TEST(QvMemoryMapFile, OwnsItsDescriptorAndMapping) {
  qvtest::ScratchDir dir;
  const std::string path = writeFile(dir, "f.bin", pattern(10'000));
  // Declared outside the block so that the descriptor can be checked after its last owner is
  // destroyed.
  int fd = -1;
  {
    QvMemoryMapFile a;
    ASSERT_TRUE(a.createFileHandleOnlyReadUtf8(path));
    ASSERT_TRUE(a.map());
    ASSERT_TRUE(a.setPosition(42));
    fd = a.getFileDescriptor();
    // The move carries over the descriptor, the cursor and the mapping, and leaves the source
    // closed.
    QvMemoryMapFile b(std::move(a));
    EXPECT_FALSE(a.isOpen());
    EXPECT_EQ(a.getData(), nullptr);
    EXPECT_EQ(b.getFileDescriptor(), fd);
    EXPECT_EQ(b.getPosition(), 42u);
    EXPECT_EQ(b.getData()[9'999], pattern(10'000)[9'999]);
    QvMemoryMapFile c;
    ASSERT_TRUE(c.createFileHandleOnlyReadUtf8(path));
    const int fdC = c.getFileDescriptor();
    c = std::move(b);
    // Nothing is opened between the assignment and this check, so the old number cannot have been
    // reused.
    EXPECT_FALSE(descriptorIsOpen(fdC)) << "assignment closes the file it replaces";
    EXPECT_TRUE(descriptorIsOpen(fd));
    // Reopening closes the earlier file first.
    QvMemoryMapFile d;
    ASSERT_TRUE(d.createFileHandleOnlyReadUtf8(path));
    const int fdD = d.getFileDescriptor();
    ASSERT_TRUE(d.createFileHandleOnlyReadUtf8(path));
    // The system hands out the lowest free number, so the second open often gets the one just
    // closed. Only a different number lets the closing be checked.
    if (d.getFileDescriptor() != fdD) {
      EXPECT_FALSE(descriptorIsOpen(fdD));
    }
  }
  EXPECT_FALSE(descriptorIsOpen(fd)) << "the destructor closes the file";
  // Opened read-only: the descriptor refuses writes.
  QvMemoryMapFile e;
  ASSERT_TRUE(e.createFileHandleOnlyReadUtf8(path));
  EXPECT_EQ(::fcntl(e.getFileDescriptor(), F_GETFL) & O_ACCMODE, O_RDONLY);
  // The descriptor handed out must not be left in non-blocking mode, whatever the open used to
  // avoid waiting on a pipe.
  EXPECT_EQ(::fcntl(e.getFileDescriptor(), F_GETFL) & O_NONBLOCK, 0);
  e.adviseRandomAccess();
  e.adviseSequentialAccess();
  e.adviseDontNeed();
  uint8_t x;
  EXPECT_TRUE(e.readAt(0, &x, 1)) << "hints change no results";
}

TEST(QvMemoryMapFile, PositionedReadsFromSeveralThreads) {
  qvtest::ScratchDir dir;
  const auto bytes = pattern(1 << 20);
  QvMemoryMapFile file;
  ASSERT_TRUE(file.createFileHandleOnlyReadUtf8(writeFile(dir, "f.bin", bytes)));
  // Each thread writes only its own element, so the counts need no lock and are summed after the
  // joins.
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::vector<uint8_t> buf(4096);
      for (int i = 0; i < 200; ++i) {
        // Thread 1 in round 2 reads at 7919 + 2 * 4099 = 16117. The modulus keeps offset plus 4096
        // within the file, and the step of 4099 changes the alignment each round.
        const uint64_t offset = (static_cast<uint64_t>(t) * 7919 + i * 4099) % (bytes.size() - buf.size());
        if (!file.readAt(offset, buf.data(), buf.size()) ||
            std::memcmp(buf.data(), bytes.data() + offset, buf.size()) != 0)
          ++mismatches[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(std::accumulate(mismatches.begin(), mismatches.end(), 0), 0);
}

}  // namespace
