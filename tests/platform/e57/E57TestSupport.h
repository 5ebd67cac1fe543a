#pragma once
// What the E57 reader's tests share: the samples' bytes, a bitwise CRC-32C
// of our own to re-seal pages changed on purpose, the logical view of a
// file's pages, replacing a file's XML section, and reading a range of
// records into one batch.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/e57/E57Reader.h"
#include "support/TestData.h"

namespace e57test {

using Bytes = std::vector<uint8_t>;
using namespace Korveth::Nexmora::E57;

inline Bytes sample(const char* name) {
  std::FILE* f = std::fopen((qvtest::testDataDir() / name).c_str(), "rb");
  Bytes bytes;
  if (f == nullptr) return bytes;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  return bytes;
}

// CRC-32C, one bit at a time (reflected polynomial 0x82F63B78).
inline uint32_t slowCrc32c(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ ((crc & 1u) ? 0x82F63B78u : 0u);
  }
  return ~crc;
}

inline uint64_t le64(const Bytes& b, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[at + static_cast<size_t>(i)];
  return v;
}
inline void putLe64(Bytes& b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
inline void putLe16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

inline size_t pageSizeOf(const Bytes& file) { return static_cast<size_t>(le64(file, 40)); }

// Recomputes the checksum of the page holding physical byte `at`.
inline void resealPage(Bytes& file, size_t at) {
  const size_t pageSize = pageSizeOf(file);
  const size_t page = at / pageSize * pageSize;
  const uint32_t crc = slowCrc32c(file.data() + page, pageSize - 4);
  for (int i = 0; i < 4; ++i)
    file[page + pageSize - 4 + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (24 - 8 * i));
}

// The physical offset of a logical one.
inline size_t physicalOf(const Bytes& file, uint64_t logical) {
  const size_t payload = pageSizeOf(file) - 4;
  return static_cast<size_t>(logical / payload * pageSizeOf(file) + logical % payload);
}
inline uint64_t logicalOf(const Bytes& file, uint64_t physical) {
  const size_t pageSize = pageSizeOf(file);
  return physical / pageSize * (pageSize - 4) + physical % pageSize;
}

// Writes bytes at a logical offset and reseals the pages touched.
inline void patchLogical(Bytes& file, uint64_t logical, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) {
    const size_t at = physicalOf(file, logical + i);
    file[at] = p[i];
    resealPage(file, at);
  }
}

// The payload bytes of all pages, in order.
inline Bytes logicalBytes(const Bytes& file) {
  const size_t pageSize = pageSizeOf(file);
  Bytes out;
  for (size_t at = 0; at + pageSize <= file.size(); at += pageSize)
    out.insert(out.end(), file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + pageSize - 4));
  return out;
}

inline std::string xmlOf(const Bytes& file) {
  const Bytes logical = logicalBytes(file);
  const uint64_t at = logicalOf(file, le64(file, 24));
  return std::string(logical.begin() + static_cast<long>(at), logical.begin() + static_cast<long>(at + le64(file, 32)));
}

// The file with its XML section (which must be the last thing in it, as in
// the samples) replaced by `xml`, pages resealed and the header updated.
inline Bytes withXml(const Bytes& file, const std::string& xml) {
  const size_t pageSize = pageSizeOf(file);
  const size_t payload = pageSize - 4;
  Bytes logical = logicalBytes(file);
  logical.resize(static_cast<size_t>(logicalOf(file, le64(file, 24))));
  logical.insert(logical.end(), xml.begin(), xml.end());
  logical.resize((logical.size() + payload - 1) / payload * payload, 0);
  const size_t pages = logical.size() / payload;
  Bytes out(pages * pageSize, 0);
  for (size_t p = 0; p < pages; ++p) std::memcpy(out.data() + p * pageSize, logical.data() + p * payload, payload);
  putLe64(out, 16, out.size());
  putLe64(out, 32, xml.size());
  for (size_t p = 0; p < pages; ++p) resealPage(out, p * pageSize);
  return out;
}

// The file with the first occurrence of `from` in its XML replaced by `to`.
inline Bytes withXmlEdit(const Bytes& file, const std::string& from, const std::string& to) {
  std::string xml = xmlOf(file);
  const size_t at = xml.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) xml.replace(at, from.size(), to);
  return withXml(file, xml);
}

// All records [begin, end) of a scan, read `step` at a time, appended into one
// batch; the status of the first failure (open or read), Ok when none.
struct Records {
  E57Status status = E57Status::Ok;
  E57PointBatch points;
};

template <typename T>
void append(std::vector<T>& to, const std::vector<T>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

inline Records readRecords(const E57Reader& reader, size_t scan, uint64_t begin, uint64_t end, size_t step) {
  Records out;
  auto records = reader.openRecords(scan, begin, end, out.status);
  if (!records) return out;
  E57PointBatch batch;
  while (size_t n = records->read(batch, step)) {
    E57PointBatch& p = out.points;
    p.count += n;
    append(p.cartesianX, batch.cartesianX);
    append(p.cartesianY, batch.cartesianY);
    append(p.cartesianZ, batch.cartesianZ);
    append(p.cartesianInvalidState, batch.cartesianInvalidState);
    append(p.sphericalRange, batch.sphericalRange);
    append(p.sphericalAzimuth, batch.sphericalAzimuth);
    append(p.sphericalElevation, batch.sphericalElevation);
    append(p.sphericalInvalidState, batch.sphericalInvalidState);
    append(p.intensity, batch.intensity);
    append(p.isIntensityInvalid, batch.isIntensityInvalid);
    append(p.colorRed, batch.colorRed);
    append(p.colorGreen, batch.colorGreen);
    append(p.colorBlue, batch.colorBlue);
    append(p.isColorInvalid, batch.isColorInvalid);
    append(p.rowIndex, batch.rowIndex);
    append(p.columnIndex, batch.columnIndex);
    append(p.timeStamp, batch.timeStamp);
    append(p.isTimeStampInvalid, batch.isTimeStampInvalid);
    append(p.returnIndex, batch.returnIndex);
    append(p.returnCount, batch.returnCount);
  }
  out.status = records->status();
  if (out.status == E57Status::Ok && records->recordsRead() != end - begin) out.status = E57Status::IoError;
  return out;
}

// Opens the bytes and reads every record of every scan: the first failure.
inline E57Status openAndReadAll(const Bytes& file) {
  E57Status status;
  auto reader = E57Reader::openMemory(file.data(), file.size(), status);
  if (!reader) return status;
  for (size_t s = 0; s < reader->getScans().size(); ++s) {
    Records r = readRecords(*reader, s, 0, reader->getScans()[s].recordCount, 4096);
    if (r.status != E57Status::Ok) return r.status;
  }
  return E57Status::Ok;
}

}  // namespace e57test
