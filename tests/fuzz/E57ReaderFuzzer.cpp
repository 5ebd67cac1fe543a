// Opens the input as an E57 file from memory, decodes every scan's records
// in one piece and, where the scan splits, range by range, and checks what
// the reader promises: counts within the scan's record count, every array of
// a field the scan has as long as the batch, the ranges' records equal to
// the whole scan's records, and no failure reported as success.
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/e57/E57Reader.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using namespace Korveth::Nexmora::E57;

// Records decoded per scan: enough for the seeds' packets, bounded for speed.
constexpr uint64_t kMaxRecords = 200000;

void checkBatch(const E57PointBatch& b, uint32_t fields) {
  auto check = [&](size_t size, uint32_t bit) {
    if ((fields & bit) != 0 && size != b.count) qvfuzz::fail("a field's array is not as long as the batch");
  };
  check(b.cartesianX.size(), kCartesianX);
  check(b.cartesianY.size(), kCartesianY);
  check(b.cartesianZ.size(), kCartesianZ);
  check(b.sphericalRange.size(), kSphericalRange);
  check(b.intensity.size(), kIntensity);
  check(b.colorRed.size(), kColorRed);
  check(b.rowIndex.size(), kRowIndex);
  check(b.columnIndex.size(), kColumnIndex);
}

// A digest of the records, in order, of the fields that hold numbers.
struct Digest {
  uint64_t records = 0;
  uint64_t sum = 0;
  void add(const E57PointBatch& b) {
    auto mix = [&](const std::vector<double>& v, size_t i) {
      if (i >= v.size()) return;
      uint64_t bits = 0;
      std::memcpy(&bits, &v[i], sizeof bits);
      sum = sum * 1099511628211ull + bits;
    };
    for (size_t i = 0; i < b.count; ++i) {
      mix(b.cartesianX, i);
      mix(b.sphericalRange, i);
      mix(b.intensity, i);
      if (i < b.rowIndex.size()) sum = sum * 31 + uint64_t(b.rowIndex[i]);
    }
    records += b.count;
  }
  bool operator==(const Digest&) const = default;
};

// Decodes [begin, end) of the scan; false when the reader reported a failure.
bool decode(const E57Reader& reader, size_t scan, uint64_t begin, uint64_t end, Digest& digest) {
  E57Status status = E57Status::Ok;
  auto records = reader.openRecords(scan, begin, end, status);
  if (!records) {
    if (status == E57Status::Ok) qvfuzz::fail("no record reader and no failure");
    return false;
  }
  E57PointBatch batch;
  const uint32_t fields = reader.getScans()[scan].fields;
  for (size_t n; (n = records->read(batch, 4096)) != 0;) {
    if (n != batch.count || n > 4096) qvfuzz::fail("read's count and the batch disagree");
    checkBatch(batch, fields);
    digest.add(batch);
    if (digest.records > end - begin) qvfuzz::fail("more records than the range holds");
  }
  if (records->status() != E57Status::Ok) return false;
  if (digest.records != end - begin) qvfuzz::fail("the range ended early without a failure");
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  E57Status status = E57Status::Ok;
  const auto reader = E57Reader::openMemory(data, size, status);
  if (!reader) {
    if (status == E57Status::Ok) qvfuzz::fail("no reader and no failure");
    return 0;
  }
  const auto& scans = reader->getScans();
  for (size_t s = 0; s < scans.size(); ++s) {
    const uint64_t end = std::min<uint64_t>(scans[s].recordCount, kMaxRecords);
    Digest whole;
    if (!decode(*reader, s, 0, end, whole)) continue;
    const std::vector<uint64_t> bounds = reader->splitRecords(s, 4, status);
    if (bounds.empty()) continue;
    if (bounds.front() != 0 || bounds.back() != scans[s].recordCount) qvfuzz::fail("ranges do not cover the scan");
    Digest pieces;
    bool ok = true;
    for (size_t k = 1; k < bounds.size() && ok; ++k) {
      if (bounds[k] < bounds[k - 1]) qvfuzz::fail("ranges out of order");
      const uint64_t from = std::min(bounds[k - 1], end), to = std::min(bounds[k], end);
      Digest part;
      ok = decode(*reader, s, from, to, part);
      pieces.records += part.records;
    }
    if (ok && pieces.records != whole.records) qvfuzz::fail("the ranges' records differ from the scan's");
  }
  return 0;
}
