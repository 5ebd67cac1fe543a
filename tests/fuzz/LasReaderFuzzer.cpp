// Opens the input as a LAS or LAZ file through the LASzip interface, touches
// every record the header hands out, reads the points in order and checks
// that seeking gives the points that reading in order gave. For an
// uncompressed file the coordinates must also be the bytes at the place the
// header says the points are.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/laszip/LaszipApi.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// Points read per input: all points of the samples, and across the chunk
// boundaries of small chunks.
constexpr uint64_t kMaxPoints = 1100;

// An owned copy of one point. The reader refills a single point record on each read, so earlier
// points must be copied out to be compared later, including the extra bytes, which the record
// holds only by pointer.
struct PointCopy {
  int32_t x, y, z;
  uint16_t intensity;
  uint8_t classification, returnNumber, numberOfReturns, extendedClassification;
  int16_t extendedScanAngle;
  double gpsTime;
  uint16_t rgb[4];
  std::vector<uint8_t> extra;
  // The time is compared by its bits: a NaN equals the same NaN, which == would deny, while 0.0
  // and -0.0 count as different.
  bool operator==(const PointCopy& o) const {
    return x == o.x && y == o.y && z == o.z && intensity == o.intensity && classification == o.classification &&
           returnNumber == o.returnNumber && numberOfReturns == o.numberOfReturns &&
           extendedClassification == o.extendedClassification && extendedScanAngle == o.extendedScanAngle &&
           std::memcmp(&gpsTime, &o.gpsTime, sizeof gpsTime) == 0 && std::memcmp(rgb, o.rgb, sizeof rgb) == 0 &&
           extra == o.extra;
  }
};

// Takes over the fields that the seek check compares; one left out here or in operator== can
// differ unnoticed.
PointCopy copyOf(const laszip_point_struct& p) {
  PointCopy c;
  c.x = p.X, c.y = p.Y, c.z = p.Z;
  c.intensity = p.intensity;
  c.classification = p.classification;
  c.returnNumber = p.return_number;
  c.numberOfReturns = p.number_of_returns;
  c.extendedClassification = p.extended_classification;
  c.extendedScanAngle = p.extended_scan_angle;
  c.gpsTime = p.gps_time;
  std::memcpy(c.rgb, p.rgb, sizeof c.rgb);
  // The count is signed, so it is checked before it serves as a length for the pointer arithmetic
  // below.
  if (p.num_extra_bytes < 0) qvfuzz::fail("negative extra byte count");
  if (p.num_extra_bytes > 0) {
    if (p.extra_bytes == nullptr) qvfuzz::fail("extra bytes announced but absent");
    c.extra.assign(p.extra_bytes, p.extra_bytes + p.num_extra_bytes);
  }
  return c;
}

// Reads every byte the header points to, so that the sanitizer sees a record
// that is shorter than announced.
uint32_t touchHeader(const laszip_header_struct& h) {
  uint32_t sum = 0;
  // A null pointer is accepted only with length zero.
  auto touch = [&](const uint8_t* bytes, uint64_t n) {
    if (n > 0 && bytes == nullptr) qvfuzz::fail("header bytes announced but absent");
    for (uint64_t i = 0; i < n; ++i) sum += bytes[i];
  };
  touch(h.user_data_in_header, h.user_data_in_header_size);
  touch(h.user_data_after_header, h.user_data_after_header_size);
  if (h.number_of_variable_length_records > 0 && h.vlrs == nullptr) qvfuzz::fail("records announced but absent");
  for (uint32_t i = 0; i < h.number_of_variable_length_records; ++i)
    touch(h.vlrs[i].data, h.vlrs[i].record_length_after_header);
  if (h.number_of_extended_variable_length_records > 0 && h.evlrs == nullptr)
    qvfuzz::fail("extended records announced but absent");
  for (uint32_t i = 0; i < h.number_of_extended_variable_length_records; ++i)
    touch(h.evlrs[i].data, h.evlrs[i].record_length_after_header);
  return sum;
}

// Depends on the input bytes alone, so a rerun of a kept input seeks to the same point. The
// multiplication wraps at 64 bits.
uint64_t hashOf(const uint8_t* data, size_t size) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
  return h;
}

// Reads four bytes in the machine's byte order, or gives 0 and clears `inside` when they do not
// fit. With size 10, offset 6 fits and 7 does not. The copy avoids an unaligned read.
int32_t rawI32(const uint8_t* data, size_t size, uint64_t at, bool& inside) {
  int32_t v = 0;
  inside = at + 4 <= size;
  if (inside) std::memcpy(&v, data + at, 4);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = qvfuzz::writeScratchFile("input.las", data, size).string();
  laszip_POINTER reader = nullptr;
  if (laszip_create(&reader) != 0 || reader == nullptr) qvfuzz::fail("laszip_create failed");
  laszip_BOOL compressed = 0;
  if (laszip_open_reader(reader, path.c_str(), &compressed) != 0) {
    // A refused input is a normal outcome as long as the reader explains it. The message is
    // checked before the reader that holds it is destroyed.
    laszip_CHAR* error = nullptr;
    if (laszip_get_error(reader, &error) != 0 || error == nullptr || *error == 0)
      qvfuzz::fail("an open failed without a message");
    laszip_destroy(reader);
    return 0;
  }
  laszip_header_struct* header = nullptr;
  laszip_point_struct* point = nullptr;
  if (laszip_get_header_pointer(reader, &header) != 0 || header == nullptr) qvfuzz::fail("no header");
  if (laszip_get_point_pointer(reader, &point) != 0 || point == nullptr) qvfuzz::fail("no point record");
  touchHeader(*header);

  // The 64-bit count wins when it is set; otherwise the older 32-bit count applies.
  const uint64_t declared = header->extended_number_of_point_records != 0 ? header->extended_number_of_point_records
                                                                          : header->number_of_point_records;
  std::vector<PointCopy> points;
  // A failed read just ends the list, since a file may hold fewer points than it declares. The
  // checks below therefore use points.size() and not the declared count.
  while (points.size() < declared && points.size() < kMaxPoints && laszip_read_point(reader) == 0)
    points.push_back(copyOf(*point));

  // Only uncompressed points sit at a fixed stride. With an offset of 227 and a record length of
  // 20, point 2 has x at byte 267, y at 271 and z at 275.
  if (compressed == 0) {
    for (uint64_t i = 0; i < points.size(); ++i) {
      const uint64_t at = header->offset_to_point_data + i * uint64_t(header->point_data_record_length);
      bool inside = false;
      const int32_t x = rawI32(data, size, at, inside);
      if (!inside) qvfuzz::fail("a point was read from beyond the end of the file");
      const int32_t y = rawI32(data, size, at + 4, inside);
      const int32_t z = rawI32(data, size, at + 8, inside);
      if (x != points[i].x || y != points[i].y || z != points[i].z)
        qvfuzz::fail("a point is not where the header says the points are");
    }
  }

  if (!points.empty()) {
    // The list must not be empty here, as its size is the divisor. Point 0 comes second, so the
    // reader also has to return to the start after reading elsewhere, unless the hash picked 0
    // too.
    const uint64_t picks[] = {hashOf(data, size) % points.size(), 0};
    for (uint64_t k : picks) {
      if (laszip_seek_point(reader, static_cast<laszip_I64>(k)) != 0)
        qvfuzz::fail("cannot seek to a point read before");
      // Seeking only sets the position; the read after it refills `*point`, which is then compared
      // with the copy from the first pass.
      if (laszip_read_point(reader) != 0) qvfuzz::fail("cannot read a point read before after seeking to it");
      if (!(copyOf(*point) == points[k])) qvfuzz::fail("seeking gives another point than reading in order");
    }
  }
  // The reader is closed before it is destroyed; the failed open above has nothing to close and
  // only destroys it.
  laszip_close_reader(reader);
  laszip_destroy(reader);
  return 0;
}
