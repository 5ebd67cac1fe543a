// Reading scan files written by QvsWriter, and refusing damaged ones without
// reading or allocating beyond what the file holds.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <random>
#include <thread>
#include <vector>

#include "platform/engine/scanfile/QvsReader.h"
#include "platform/engine/scanfile/QvsWriter.h"
#include "support/ReplacedGlobalNew.h"
#include "support/TestData.h"

// The largest single allocation made while `g_track` is set.
static std::atomic<bool> g_track{false};
// Atomic because allocations can come from several threads. It is not cleared when tracking
// starts, so a test sets it to 0 first.
static std::atomic<size_t> g_largest{0};

// Keeps a running maximum without a lock. A failed exchange reloads `seen`, so the loop ends once
// this size is stored or a larger one is found: with size 500 and seen 300, another thread storing
// 800 first makes seen 800 and nothing is written.
void qvtestAllocationHook(size_t size) {
  if (!g_track.load(std::memory_order_relaxed)) return;
  size_t seen = g_largest.load();
  while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
  }
}

namespace {

using namespace Korveth::Nexmora::Engine;
using Korveth::Nexmora::Foundation::QV_INVALID_FILE;
using Korveth::Nexmora::Foundation::QV_SUCCESS;

// Segments and timestamps are left out on purpose of the tests: they check that these columns are
// reported absent and that reading one fails.
constexpr uint32_t kBits = QVS_ATTR_RGB | QVS_ATTR_INTENSITY | QVS_ATTR_NORMALS | QVS_ATTR_CLASSIFICATION;

// Three containers of known points: container c holds 40 + 30c points whose
// steps are (i, 2i, 3i), colour (c, i, 7), intensity code i, normal 1000 + i,
// class i % 5; two levels at 10 + c.
struct Fixture {
  // Must stay declared before `path`, whose initializer uses it; members are initialized in the
  // order of declaration.
  qvtest::ScratchDir dir;
  std::filesystem::path path = dir / "known.qvs";
  // The intact file in memory. Damage tests change a copy of it and write that out under another
  // name.
  std::vector<uint8_t> bytes;
  uint64_t tableOffset = 0;

  // Uses EXPECT rather than ASSERT because a fatal assertion returns from the function, which a
  // constructor does not allow.
  Fixture() {
    QvsWriter w;
    EXPECT_TRUE(w.open(path.wstring()));
    w.header().initializeCurrent();
    w.header().setAttributeBits(kBits);
    // With the range 0 to 65535 a 16-bit code equals its intensity, so code i is read back as
    // exactly i.
    w.header().setIntensityMin(0.0f);
    w.header().setIntensityMax(65535.0f);
    for (uint32_t c = 0; c < 3; ++c) {
      const uint32_t n = 40 + 30 * c;
      std::vector<uint32_t> steps;
      std::vector<uint8_t> rgb, cls;
      std::vector<uint16_t> intensity, normal;
      for (uint32_t i = 0; i < n; ++i) {
        steps.insert(steps.end(), {i, 2 * i, 3 * i});
        rgb.insert(rgb.end(), {uint8_t(c), uint8_t(i), 7});
        intensity.push_back(static_cast<uint16_t>(i));
        normal.push_back(static_cast<uint16_t>(1000 + i));
        cls.push_back(static_cast<uint8_t>(i % 5));
      }
      QvsContainerData d;
      d.cubeMin = {100.0 * c, -5.0, 0.5};
      // The cube edge is 2^12 = 4096 quanta, or 0.4096 at the quantum of 0.0001. The largest step
      // used is 3 * 99 = 297, well inside.
      d.edgeExponent = 12;
      d.pointCount = n;
      d.levelCount = 2;
      // Only the end of level 0 is given; the second level runs to pointCount. Container 1 thus
      // has points 0 to 10 in level 0 and 11 to 69 in level 1.
      d.cumulative[0] = 10 + c;
      // These pointers borrow vectors that end with this loop pass, so addContainer has to be
      // called before the pass is over.
      d.columns[size_t(QvsColumn::Position)] = steps.data();
      d.columns[size_t(QvsColumn::Colour)] = rgb.data();
      d.columns[size_t(QvsColumn::Intensity)] = intensity.data();
      d.columns[size_t(QvsColumn::Normal)] = normal.data();
      d.columns[size_t(QvsColumn::Classification)] = cls.data();
      EXPECT_TRUE(w.addContainer(d));
    }
    EXPECT_TRUE(w.commit(L"EPSG:25832"));
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Offset 136 of the header holds the position of the container table, which the damage tests
    // use to reach its entries.
    std::memcpy(&tableOffset, bytes.data() + 136, 8);
  }

  // Replaces an existing file, so tests can reuse one path. The temporary stream closes at the end
  // of the statement, and the file is complete before a reader opens it.
  void writeVariant(const std::vector<uint8_t>& b, const std::filesystem::path& to) const {
    std::ofstream(to, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
};

TEST(QvsReader, ReadsWhatTheWriterStored) {
  Fixture f;
  QvsReader r;
  ASSERT_EQ(r.open(f.path.wstring()), QV_SUCCESS);
  EXPECT_EQ(r.getPointCount(), 40u + 70u + 100u);
  ASSERT_EQ(r.containerCount(), 3u);
  EXPECT_EQ(r.getCoordinateSystem(), L"EPSG:25832");
  EXPECT_TRUE(r.hasColour() && r.hasIntensity() && r.hasNormals() && r.hasClassification());
  EXPECT_FALSE(r.hasSegments() || r.hasTimestamps());
  EXPECT_EQ(r.header().getHasColour(), true);

  const QvsContainer& c1 = r.container(1);
  EXPECT_EQ(c1.pointCount, 70u);
  EXPECT_EQ(c1.edge, 0.0001 * 4096);
  EXPECT_EQ(c1.levelBegin(1), 11u);
  EXPECT_EQ(c1.levelEnd(1), 70u);
  // Levels past the last one end at the point count. Callers can therefore ask for levels 0 to 16
  // to get the whole container.
  EXPECT_EQ(c1.levelEnd(15), 70u);
  for (size_t col = 0; col < 7; ++col) EXPECT_EQ(c1.columnOffset[col] % 8, 0u);

  QvsPointBlock level1;
  // The level range is half open: 1 to 2 means level 1 alone, which has 70 - 11 = 59 points.
  ASSERT_TRUE(r.readLevels(1, 1, 2, level1, false));
  ASSERT_EQ(level1.size(), 59u);
  const uint32_t i = 11;  // first point of level 1
  EXPECT_EQ(level1.positions[0].x, 100.0 + i * 0.0001);
  EXPECT_EQ(level1.positions[0].y, -5.0 + 2 * i * 0.0001);
  EXPECT_EQ(level1.positions[0].z, 0.5 + 3 * i * 0.0001);
  // The file stores three colour components; the reader fills in 255 as the fourth.
  EXPECT_EQ(level1.colours[0], (std::array<uint8_t, 4>{1, uint8_t(i), 7, 255}));
  EXPECT_EQ(level1.intensities[0], static_cast<float>(i));
  EXPECT_EQ(level1.normals[0], 1000 + i);
  EXPECT_EQ(level1.classifications[0], i % 5);

  // The same points from a mapping, appended after level 0.
  ASSERT_TRUE(r.file().map());
  QvsPointBlock mapped;
  ASSERT_TRUE(r.readLevels(1, 0, 1, mapped, false, r.file().getData()));
  ASSERT_TRUE(r.readLevels(1, 1, 2, mapped, true, r.file().getData()));
  ASSERT_EQ(mapped.size(), 70u);
  // Level 0 supplies the first 11 points, so index 11 of the joined block is index 0 of level 1,
  // and 69 matches 58.
  EXPECT_EQ(mapped.positions[11], level1.positions[0]);
  EXPECT_EQ(mapped.normals[69], level1.normals[58]);

  uint16_t raw[3];
  // Reads points 97, 98 and 99 of the 100 in container 2; the last normal is 1000 + 99. Starting
  // at 98 would run one point past the end.
  ASSERT_TRUE(r.readColumn(2, QvsColumn::Normal, 97, 3, raw));
  EXPECT_EQ(raw[2], 1099);
  // Ranges past the container or absent columns are refused.
  EXPECT_FALSE(r.readColumn(2, QvsColumn::Normal, 98, 3, raw));
  EXPECT_FALSE(r.readColumn(3, QvsColumn::Normal, 0, 1, raw));
  EXPECT_FALSE(r.readColumn(0, QvsColumn::Segment, 0, 1, raw));
  // A start of 41 in a container of 40 is refused even for no points. A start equal to the count
  // is accepted, as EmptyRangesReadAsNoPoints shows.
  EXPECT_FALSE(r.readPoints(0, 41, 0, mapped, false));
}

TEST(QvsReader, ConcurrentReadsAgreeWithSerialOnes) {
  Fixture f;
  QvsReader r;
  ASSERT_EQ(r.open(f.path.wstring()), QV_SUCCESS);
  // Mapped before the threads start, so they share a finished mapping and none of them changes the
  // reader's file.
  ASSERT_TRUE(r.file().map());
  std::vector<QvsPointBlock> serial(r.containerCount());
  for (size_t c = 0; c < r.containerCount(); ++c) ASSERT_TRUE(r.readLevels(c, 0, 16, serial[c], false));
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        // Thread t starts at container t % 3 and moves on each round, so the threads work on both
        // equal and different containers.
        const size_t c = static_cast<size_t>(round + t) % r.containerCount();
        QvsPointBlock b;
        // Odd rounds read from the mapping and even ones from the file, which lets both paths run
        // side by side on one reader. Each thread fills its own block.
        const bool ok = r.readLevels(c, 0, 16, b, false, (round % 2) ? r.file().getData() : nullptr);
        if (!ok || b.positions != serial[c].positions || b.colours != serial[c].colours ||
            b.intensities != serial[c].intensities)
          ++mismatches;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// Overwrites bytes in place without changing the length. The caller must keep offset plus the size
// of T within the vector, as nothing checks it.
template <class T>
void put(std::vector<uint8_t>& b, uint64_t offset, T v) {
  std::memcpy(b.data() + offset, &v, sizeof v);
}

// Empty ranges (levels past a container's last, a range of no points) read
// as no points, from the file as from a mapping, and leave an appended block
// as it was.
TEST(QvsReader, EmptyRangesReadAsNoPoints) {
  Fixture f;
  QvsReader r;
  ASSERT_EQ(r.open(f.path.wstring()), QV_SUCCESS);
  ASSERT_TRUE(r.file().map());
  for (const uint8_t* mapping : {static_cast<const uint8_t*>(nullptr), r.file().getData()}) {
    SCOPED_TRACE(mapping == nullptr ? "file" : "mapping");
    QvsPointBlock block;
    EXPECT_TRUE(r.readLevels(0, 2, 3, block, false, mapping));  // the fixture's containers have two levels
    EXPECT_EQ(block.size(), 0u);
    // Levels 1 to 1 are an empty range inside a container that does have a level 1.
    EXPECT_TRUE(r.readLevels(2, 1, 1, block, false, mapping));
    EXPECT_TRUE(r.readPoints(1, 70, 0, block, false, mapping));
    EXPECT_EQ(block.size(), 0u);
    ASSERT_TRUE(r.readLevels(1, 0, 1, block, false, mapping));
    ASSERT_EQ(block.size(), 11u);
    // Appending nothing must leave the 11 points and their side columns as they were; the normals
    // are checked too, so the columns stay equally long.
    EXPECT_TRUE(r.readLevels(1, 5, 16, block, true, mapping));
    EXPECT_TRUE(r.readPoints(1, 0, 0, block, true, mapping));
    EXPECT_EQ(block.size(), 11u);
    EXPECT_EQ(block.normals.size(), 11u);
  }
}

TEST(QvsReader, DamagedFilesAreRefusedWithoutLargeAllocations) {
  Fixture f;
  const uint64_t t = f.tableOffset;
  const uint64_t size = f.bytes.size();
  struct Damage {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing; they receive the
    // table position and file size as arguments.
    void (*apply)(std::vector<uint8_t>&, uint64_t table, uint64_t size);
  };
  // Each case spoils one rule of a valid file. Table entries are 168 bytes long: the cube minimum
  // starts at 8, the edge at 24, the point count at 32, the exponent at 36, the level count at 37,
  // the cumulative counts at 40 and the column offsets at 104. Near misses matter: 211 points is
  // one more than the 40 + 70 + 100 stored, and offsets near 2^64 would wrap if a length were
  // simply added.
  const Damage cases[] = {
      {"table offset past the end", [](auto& b, uint64_t, uint64_t s) { put<uint64_t>(b, 136, s + 8); }},
      {"table offset inside the header", [](auto& b, uint64_t, uint64_t) { put<uint64_t>(b, 136, 100); }},
      {"table offset near 2^64", [](auto& b, uint64_t, uint64_t) { put<uint64_t>(b, 136, ~uint64_t(0) - 16); }},
      {"container count above the size", [](auto& b, uint64_t, uint64_t) { put<uint32_t>(b, 132, 0xFFFFFFFFu); }},
      {"container count one too many", [](auto& b, uint64_t, uint64_t) { put<uint32_t>(b, 132, 4); }},
      {"no containers but points", [](auto& b, uint64_t, uint64_t) { put<uint32_t>(b, 132, 0); }},
      {"point count too high", [](auto& b, uint64_t, uint64_t) { put<uint64_t>(b, 64, 211); }},
      {"point count of a container above the limit",
       [](auto& b, uint64_t t, uint64_t) { put<uint32_t>(b, t + 32, 0x7FFFFFFF); }},
      {"point count of a container past its column",
       [](auto& b, uint64_t t, uint64_t) { put<uint32_t>(b, t + 168 * 2 + 32, 60000); }},
      {"empty container", [](auto& b, uint64_t t, uint64_t) { put<uint32_t>(b, t + 32, 0); }},
      {"decreasing cumulative counts",
       [](auto& b, uint64_t t, uint64_t) {
         // The level count goes up to 3 so that the fall from 30 to 20 lies between levels of the
         // container.
         put<uint32_t>(b, t + 40, 30), put<uint32_t>(b, t + 44, 20), b[t + 37] = 3;
       }},
      {"cumulative counts not ending at the count",
       [](auto& b, uint64_t t, uint64_t) { put<uint32_t>(b, t + 44, 39); }},
      {"no levels", [](auto& b, uint64_t t, uint64_t) { b[t + 37] = 0; }},
      {"too many levels", [](auto& b, uint64_t t, uint64_t) { b[t + 37] = 17; }},
      {"edge exponent above 32", [](auto& b, uint64_t t, uint64_t) { b[t + 36] = 33; }},
      {"edge not matching the exponent", [](auto& b, uint64_t t, uint64_t) { put<double>(b, t + 24, 0.5); }},
      {"cube minimum not finite", [](auto& b, uint64_t t, uint64_t) { put<double>(b, t + 8, NAN); }},
      {"column offset past the end", [](auto& b, uint64_t t, uint64_t s) { put<uint64_t>(b, t + 104, s - 4); }},
      {"column offset near 2^64", [](auto& b, uint64_t t, uint64_t) { put<uint64_t>(b, t + 112, ~uint64_t(0) - 3); }},
      {"column inside the header", [](auto& b, uint64_t t, uint64_t) { put<uint64_t>(b, t + 104, 64); }},
      {"column over the table", [](auto& b, uint64_t t, uint64_t) { put<uint64_t>(b, t + 104 + 168 * 2, t - 100); }},
      {"offset for an absent column", [](auto& b, uint64_t t, uint64_t) { put<uint64_t>(b, t + 104 + 8 * 4, 98608); }},
      {"unknown attribute bit", [](auto& b, uint64_t, uint64_t) { put<uint32_t>(b, 72, kBits | 256); }},
      {"alpha without colour", [](auto& b, uint64_t, uint64_t) { put<uint32_t>(b, 72, (kBits & ~1u) | 64); }},
      {"colour flag disagreeing", [](auto& b, uint64_t, uint64_t) { b[224] = 0; }},
      {"quantum zero", [](auto& b, uint64_t, uint64_t) { put<double>(b, 5128, 0.0); }},
      {"quantum not a number", [](auto& b, uint64_t, uint64_t) { put<double>(b, 5128, NAN); }},
      {"intensity range inverted",
       [](auto& b, uint64_t, uint64_t) { put<float>(b, 80, 7.0f), put<float>(b, 84, 1.0f); }},
      {"preview past the end",
       [](auto& b, uint64_t, uint64_t s) { put<uint64_t>(b, 144, s - 10), put<uint64_t>(b, 152, 11); }},
      {"coordinate-system record past the end",
       [](auto& b, uint64_t, uint64_t s) { put<uint64_t>(b, 5136, s), put<uint64_t>(b, 5144, 1); }},
      {"coordinate-system record of 2^62 bytes",
       [](auto& b, uint64_t, uint64_t) { put<uint64_t>(b, 5136, 98605), put<uint64_t>(b, 5144, 1ull << 62); }},
  };
  const auto damaged = f.dir / "damaged.qvs";
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    // A fresh copy per case keeps the damage from adding up.
    std::vector<uint8_t> b = f.bytes;
    d.apply(b, t, size);
    f.writeVariant(b, damaged);
    QvsReader r;
    // Tracking covers open() alone, so the buffers of the test itself do not count.
    g_largest = 0;
    g_track = true;
    const auto code = r.open(damaged.wstring());
    g_track = false;
    EXPECT_EQ(code, QV_INVALID_FILE);
    EXPECT_FALSE(r.isOpen());
    // A container count of 0xFFFFFFFF, if used to size a table before being compared with the
    // file, would go far past this bound.
    EXPECT_LE(g_largest.load(), size) << "allocation beyond the file's size";
  }
  // Truncated anywhere after the header.
  for (uint64_t cut : {size - 1, size - 168, t + 1, t, t - 1, uint64_t(98606), uint64_t(98700)}) {
    SCOPED_TRACE(cut);
    // The header still names the full table, so each cut leaves the table short or gone. The cut
    // at 98606 keeps one byte after the header, enough to pass the probe's size check, so the
    // refusal has to come from the later checks.
    std::vector<uint8_t> b(f.bytes.begin(), f.bytes.begin() + static_cast<ptrdiff_t>(cut));
    f.writeVariant(b, damaged);
    QvsReader r;
    EXPECT_EQ(r.open(damaged.wstring()), QV_INVALID_FILE);
  }
  // A preview appended and named in the header is fine.
  std::vector<uint8_t> b = f.bytes;
  // The counterpart to the refused cases: the preview starts at the old end and its 100 bytes stop
  // exactly at the new one. The refused preview ran from size - 10 for 11 bytes, one too far.
  b.insert(b.end(), 100, 0xAB);
  put<uint64_t>(b, 144, size);
  put<uint64_t>(b, 152, 100);
  f.writeVariant(b, damaged);
  QvsReader r;
  EXPECT_EQ(r.open(damaged.wstring()), QV_SUCCESS);
}

// The reserved bytes of a table entry (38-39 and 160-167) are not read:
// whatever they hold, the file opens and reads the same points.
TEST(QvsReader, ReservedBytesOfTableEntriesAreNotRead) {
  Fixture f;
  QvsReader original;
  ASSERT_EQ(original.open(f.path.wstring()), QV_SUCCESS);
  std::vector<uint8_t> b = f.bytes;
  for (uint64_t e = 0; e < 3; ++e) {
    const uint64_t entry = f.tableOffset + 168 * e;
    b[entry + 38] = b[entry + 39] = 0xA5;
    // Adding e gives each entry a different value, so the test does not depend on the entries
    // agreeing.
    put<uint64_t>(b, entry + 160, 0x0123456789ABCDEFull + e);
  }
  const auto reserved = f.dir / "reserved.qvs";
  f.writeVariant(b, reserved);
  QvsReader r;
  ASSERT_EQ(r.open(reserved.wstring()), QV_SUCCESS);
  ASSERT_EQ(r.containerCount(), 3u);
  for (size_t c = 0; c < 3; ++c) {
    QvsPointBlock expected, got;
    ASSERT_TRUE(original.readLevels(c, 0, 16, expected, false));
    ASSERT_TRUE(r.readLevels(c, 0, 16, got, false));
    EXPECT_EQ(got.positions, expected.positions);
    EXPECT_EQ(got.colours, expected.colours);
    EXPECT_EQ(got.normals, expected.normals);
  }
}

// Random damage to the header's fields and to the table: every file is either
// refused or read completely, never read out of bounds (sanitizer builds).
TEST(QvsReader, RandomDamageIsRefusedOrReadSafely) {
  Fixture f;
  // A fixed seed makes the damage the same on each run, so a failing round can be repeated.
  std::mt19937_64 rng(17);
  const auto damaged = f.dir / "fuzz.qvs";
  int refused = 0;
  for (int round = 0; round < 400; ++round) {
    std::vector<uint8_t> b = f.bytes;
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < flips; ++k) {
      const bool inTable = rng() % 2 == 0;
      // Half of the flips, on average, fall between the table's start and the end of the file, the
      // others in the first 240 header bytes. Point columns are left alone, since changed point
      // values would not be noticed on opening.
      const uint64_t at = inTable ? f.tableOffset + rng() % (b.size() - f.tableOffset) : rng() % 240;
      b[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
    }
    f.writeVariant(b, damaged);
    QvsReader r;
    const auto code = r.open(damaged.wstring());
    // Code 100003 also means an open file, so those rounds go on to be read.
    if (code != QV_SUCCESS && code != 100003) {
      ++refused;
      continue;
    }
    // Shared by the containers of a round and appended to, so its final size can be compared with
    // the point count in the header.
    QvsPointBlock all;
    for (size_t c = 0; c < r.containerCount(); ++c)
      EXPECT_TRUE(r.readPoints(c, 0, r.container(c).pointCount, all, true));
    EXPECT_EQ(all.size(), r.getPointCount());
  }
  // Guards against a test that checks nothing: if the flips missed the checked fields, few of the
  // 400 files would be refused.
  EXPECT_GT(refused, 100);
}

}  // namespace
