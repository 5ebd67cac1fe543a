// Density readings keep exactly one point per occupied cell (checked with
// numpy), and layer caches: checksums as Python's zlib computes them,
// refusals, and parallel loads equal to serial ones.
#include <gtest/gtest.h>
#include <tbb/parallel_for.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/dataaccess/QvPointIterators.h"
#include "platform/engine/EngineTestSupport.h"
#include "platform/engine/PointCloudProject.h"
#include "platform/engine/QvEngineState.h"
#include "platform/engine/ScanTestSupport.h"
#include "platform/engine/VoxelTreeRunTime.h"
#include "support/TestData.h"

using namespace Korveth::Nexmora::Engine;
using namespace Korveth::Nexmora::Data;
using Korveth::Nexmora::Foundation::QV_SUCCESS;

namespace {

// The density tests drain an iterator into a list of positions, write the full and the reduced
// list to raw files and let a numpy script count grid cells independently of the engine. The cache
// tests save a region index per point to a .vch file, then load it intact, altered, under wrong
// identifiers and from many threads. In both halves scans are written to a scratch folder, loaded
// and added to the project before anything is read. Loading a cache returns its checksum, and 0
// stands for a refusal.
void dump(const std::string& path, const std::vector<QvVector3T<double>>& points) {
  std::ofstream out(path, std::ios::binary);
  // Writes 24 bytes starting at x, which relies on x, y and z lying next to each other as doubles.
  // The script reads the same bytes as rows of three.
  for (const auto& p : points) out.write(reinterpret_cast<const char*>(&p.x), 3 * sizeof(double));
}

// Works for single-point and batch iterators alike, since the inner loop asks each item for its
// size. The iterator is taken by reference and is at its end afterwards, so it can be drained only
// once.
template <class It>
std::vector<QvVector3T<double>> positions(It& it) {
  std::vector<QvVector3T<double>> out;
  for (; !it.atEnd(); it.moveToNextPoint())
    for (uint64_t i = 0; i < it.getPoint().getSize(); ++i) out.push_back(it.getPoint().getPosition(i));
  return out;
}

// numpy: the kept points fall in distinct cells, and they cover every cell
// that any point occupies.
const char* kCellCheck = R"PY(
import sys, numpy as np
allp = np.fromfile(sys.argv[1], dtype='<f8').reshape(-1, 3)
kept = np.fromfile(sys.argv[2], dtype='<f8').reshape(-1, 3)
anchor = np.array([float(v) for v in sys.argv[3:6]])
d = float(sys.argv[6])
inv = 1.0 / d
ca = np.floor((allp - anchor) * inv).astype(np.int64)
ck = np.floor((kept - anchor) * inv).astype(np.int64)
ua = np.unique(ca, axis=0)
uk = np.unique(ck, axis=0)
assert len(uk) == len(ck), "two kept points share a cell"
assert len(ua) == len(uk), "cells %d vs kept %d" % (len(ua), len(uk))
assert (ua == uk).all()
print("cells", len(uk))
)PY";

}  // namespace

TEST(DensityReading, OnePointPerOccupiedCellForScansAndProjects) {
  enginetest::ScratchFolder folder;
  QvEngineState state;
  PointCloudProject* project = state.getPointCloudProject();
  for (int i = 0; i < 2; ++i) {
    const std::wstring path = folder.wide("d" + std::to_string(i) + ".qvs");
    ASSERT_TRUE(enginetest::writeScan(path, enginetest::makePoints(30000, 20 + i, 20.0, 15.0 * i), {}));
    auto* scan = new VoxelTreeRunTime(&state);
    ASSERT_EQ(scan->loadFromMedium(path), QV_SUCCESS);
    project->addScan(scan);
  }
  // The temporary stream is destroyed at the end of the statement, so the script is flushed and
  // closed before Python opens it.
  std::ofstream(folder.narrow("check.py")) << kCellCheck;
  struct Case {
    const char* name;
    double d;
    VoxelTreeRunTime* scan;  // null: the whole project
    bool batches;
  };
  VoxelTreeRunTime* first = project->getScanAt(0);
  // The spacings run from 1.0 down to 0.0005, and both kinds of source are read point by point and
  // in batches. The finer the cells, the closer the kept set comes to the full one.
  const Case cases[] = {{"scan 0.5", 0.5, first, false},
                        {"scan 0.05 batches", 0.05, first, true},
                        {"project 1", 1.0, nullptr, false},
                        {"project 0.2 batches", 0.2, nullptr, true},
                        {"scan 0.0005", 0.0005, first, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<QvVector3T<double>> all, kept;
    // The grid starts at the minimum corner of this box, and the script must use the same corner
    // as the iterator. With d = 0.5, a coordinate of 1.1 falls in cell 1 when counted from 0.3 but
    // in cell 2 when counted from 0.
    QvBox anchorBox;
    if (c.scan != nullptr) {
      QvScanPointIterator it(project, c.scan, false, true);
      all = positions(it);
      anchorBox = c.scan->getTransformedBounds();
      if (c.batches) {
        QvScanPointBatchSampleByDensityIterator d(project, c.scan, c.d, false);
        EXPECT_TRUE(d.isReadOnly());
        kept = positions(d);
      } else {
        QvScanPointSampleByDensityIterator d(project, c.scan, c.d, false);
        kept = positions(d);
      }
    } else {
      QvProjectPointIterator it(project, false, true);
      all = positions(it);
      // A project reading has one grid across all its scans, so points of different scans that
      // share a cell leave a single point between them.
      anchorBox = project->getFullBoundingBox();
      if (c.batches) {
        QvProjectDownSamplePointBatchIteratorByDensity d(project, c.d, false);
        kept = positions(d);
      } else {
        QvProjectPointIteratorByDensity d(project, c.d, false);
        kept = positions(d);
      }
    }
    // If both lists were empty, the script would find equal cell sets and pass without having
    // tested anything.
    ASSERT_FALSE(kept.empty());
    EXPECT_LE(kept.size(), all.size());
    dump(folder.narrow("all.bin"), all);
    dump(folder.narrow("kept.bin"), kept);
    char anchor[200];
    // Seventeen significant digits bring a double back unchanged, so Python works with exactly the
    // same anchor and spacing. A rounded anchor could push points near a cell border into the
    // neighbouring cell.
    std::snprintf(anchor, sizeof anchor, "%.17g %.17g %.17g %.17g", anchorBox.min.x, anchorBox.min.y, anchorBox.min.z,
                  c.d);
    const auto r = qvtest::runCommand(qvtest::python() + " " + folder.narrow("check.py") + " " +
                                      folder.narrow("all.bin") + " " + folder.narrow("kept.bin") + " " + anchor);
    // A failed assert in the script ends Python with a non-zero status, and its message is in the
    // captured output.
    EXPECT_EQ(r.status, 0) << r.output;
  }
}

namespace {

// Gives each cache test one loaded scan of 4000 points with known regions. A fatal failure in
// SetUp keeps the test body from running, so tests may use the scan pointer unchecked. Members are
// destroyed in reverse order, so the engine state goes before the scratch folder.
struct CacheFixture : ::testing::Test {
  enginetest::ScratchFolder folder;
  QvEngineState state;
  VoxelTreeRunTime* scan = nullptr;
  void SetUp() override {
    ASSERT_TRUE(enginetest::writeScan(folder.wide("c.qvs"), enginetest::makePoints(4000, 9), {}));
    scan = new VoxelTreeRunTime(&state);
    ASSERT_EQ(scan->loadFromMedium(folder.wide("c.qvs")), QV_SUCCESS);
    state.getPointCloudProject()->addScan(scan);
    // Every third point gets a region from 1 to 7: point 0 gets 1, point 3 gets 4 and point 6 gets
    // 7. The points between keep 0, so the tests can tell written entries from untouched ones.
    for (uint64_t i = 0; i < 4000; i += 3) scan->setRegionIndex(i, static_cast<uint16_t>(1 + i % 7));
  }
  std::vector<char> bytes(const std::wstring& file) {
    std::ifstream in(Korveth::Nexmora::Foundation::toUtf8(file), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Replaces the whole file. The stream closes on return, so a load that follows sees all the
  // bytes.
  void rewrite(const std::wstring& file, const std::vector<char>& b) {
    std::ofstream out(Korveth::Nexmora::Foundation::toUtf8(file), std::ios::binary | std::ios::trunc);
    out.write(b.data(), static_cast<std::streamsize>(b.size()));
  }
};

}  // namespace

// Saves one cache, checks its checksum and layout with Python, then loads it back and feeds the
// loader one wrong input after another. The intact bytes are kept in memory, so every altered file
// differs from the good one in a single byte.
TEST_F(CacheFixture, ChecksumIsZlibCrc32AndRefusalsGiveZero) {
  QvUUID layer = QvUUID::nil();
  uint32_t crc = 0;
  // The nil identifier and the checksum are both filled in by the save, and the file takes its
  // name from the new identifier.
  ASSERT_TRUE(scan->saveVoxelLayerCache(folder.wide(""), layer, crc));
  ASSERT_FALSE(layer.isNil());
  const std::wstring file = folder.wide(Korveth::Nexmora::Foundation::toUtf8(layer.getWString()) + ".vch");
  const auto r = qvtest::runCommand(qvtest::python() +
                                    " -c \"import zlib,sys; print(zlib.crc32(open(sys.argv[1],'rb').read()))\" " +
                                    Korveth::Nexmora::Foundation::toUtf8(file));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(std::stoul(r.output), crc);

  // The layout, read with Python's struct: magic, version, both identifiers,
  // the count and one u16 per point.
  const std::string layout =
      "import struct,sys,uuid\n"
      "b=open(sys.argv[1],'rb').read()\n"
      "assert b[:5]==b'KVVCH' and b[5:8]==bytes(3)\n"
      "v,=struct.unpack_from('<I',b,8); n,=struct.unpack_from('<Q',b,44)\n"
      "assert v==1 and len(b)==52+2*n, (v,n,len(b))\n"
      "r=struct.unpack_from('<%dH'%n,b,52)\n"
      "print(str(uuid.UUID(bytes=b[12:28])), str(uuid.UUID(bytes=b[28:44])), n, r[0], r[3], r[4])\n";
  std::ofstream(folder.narrow("layout.py")) << layout;
  const auto l = qvtest::runCommand(qvtest::python() + " " + folder.narrow("layout.py") + " " +
                                    Korveth::Nexmora::Foundation::toUtf8(file));
  ASSERT_EQ(l.status, 0) << l.output;
  const std::string scanText = QvUUID::fromLegacyString(scan->getId()).getString();
  // After the two identifiers come the count and the regions of points 0, 3 and 4: 1 + 0, 1 + 3
  // and the untouched 0.
  EXPECT_EQ(l.output, layer.getString() + " " + scanText + " 4000 1 4 0\n");

  VoxelTreeRunTime& s = *scan;
  EXPECT_EQ(s.loadVoxelLayerCache(file, layer), crc);
  EXPECT_EQ(s.getRegionIndex(3), 4);
  EXPECT_EQ(s.getRegionIndex(1), 0);
  EXPECT_EQ(s.getLayerCacheId(), layer);

  // Another layer id, another scan, a short file, a changed header byte: 0 and empty.
  EXPECT_EQ(s.loadVoxelLayerCache(file, QvUUID()), 0u);
  // A refused load also drops the cache that was loaded before; the old one does not stay in
  // place.
  EXPECT_FALSE(s.hasLayerCache());
  VoxelTreeRunTime other(&state);
  ASSERT_EQ(other.loadFromMedium(folder.wide("c.qvs")), QV_SUCCESS);
  // This scan comes from the same file and has the same number of points, so only its changed
  // identifier can cause the refusal.
  other.setId(QvUUID().toLegacyString());
  EXPECT_EQ(other.loadVoxelLayerCache(file, layer), 0u);
  const std::vector<char> good = bytes(file);
  // The header promises 52 + 2 * 4000 = 8052 bytes; one byte less is enough for a refusal.
  rewrite(file, std::vector<char>(good.begin(), good.end() - 1));
  EXPECT_EQ(s.loadVoxelLayerCache(file, layer), 0u);
  std::vector<char> changedHeader = good;
  changedHeader[8] = 2;  // version
  rewrite(file, changedHeader);
  EXPECT_EQ(s.loadVoxelLayerCache(file, layer), 0u);
  // A changed region byte still loads, with another checksum.
  std::vector<char> changedRegion = good;
  // Regions start at byte 52 with two bytes each, so byte 60 is the low byte of point 4, which
  // turns from 0 into 1. Header and length still fit, so only comparing the returned checksum with
  // the saved one reveals the change.
  changedRegion[60] ^= 1;
  rewrite(file, changedRegion);
  const uint32_t changed = s.loadVoxelLayerCache(file, layer);
  EXPECT_NE(changed, 0u);
  EXPECT_NE(changed, crc);
  EXPECT_EQ(s.loadVoxelLayerCache(folder.wide("none.vch"), layer), 0u);
}

// Scan i has 200 + 13 * i points and marks every fifth with region i, so a cache that reached the
// wrong scan would show up.
TEST(LayerCache, ParallelAndSerialLoadsOfManyScansAgree) {
  enginetest::ScratchFolder folder;
  QvEngineState state;
  PointCloudProject* project = state.getPointCloudProject();
  const int kScans = 100;
  std::vector<QvUUID> layers(kScans, QvUUID::nil());
  std::vector<uint32_t> saved(kScans);
  for (int i = 0; i < kScans; ++i) {
    const std::wstring path = folder.wide("s" + std::to_string(i) + ".qvs");
    ASSERT_TRUE(enginetest::writeScan(path, enginetest::makePoints(200 + 13 * i, 100 + i, 5.0), {}));
    auto* scan = new VoxelTreeRunTime(&state);
    ASSERT_EQ(scan->loadFromMedium(path), QV_SUCCESS);
    project->addScan(scan);
    for (uint64_t k = 0; k < scan->getTotalAmountOfPoints(); k += 5) scan->setRegionIndex(k, static_cast<uint16_t>(i));
    ASSERT_TRUE(scan->saveVoxelLayerCache(folder.wide(""), layers[i], saved[i]));
  }
  // Captures the identifiers by reference and is called only once the loop above has filled them.
  auto fileOf = [&](int i) {
    return folder.wide(Korveth::Nexmora::Foundation::toUtf8(layers[i].getWString()) + ".vch");
  };
  std::vector<uint32_t> serial(kScans), parallel(kScans);
  for (int i = 0; i < kScans; ++i) serial[i] = project->getScanAt(i)->loadVoxelLayerCache(fileOf(i), layers[i]);
  // Each task touches only its own scan and its own element of a vector sized beforehand, so the
  // tasks need no lock among themselves.
  tbb::parallel_for(0, kScans, [&](int i) {
    VoxelTreeRunTime* scan = project->getScanAt(i);
    parallel[i] = scan->loadVoxelLayerCache(fileOf(i), layers[i]);
    // Levels of distinct containers load at once as well.
    for (VoxelContainer* c : scan->getVoxelContainerList()) c->loadTerrestialLODInternal(1, nullptr, true);
  });
  EXPECT_EQ(serial, saved);
  EXPECT_EQ(parallel, saved);
  // Point 5 is marked in every scan, as the smallest has 200 points. Reading it after the parallel
  // run shows that the regions are right as well as the checksums.
  for (int i = 0; i < kScans; ++i) EXPECT_EQ(project->getScanAt(i)->getRegionIndex(5), i);
}
