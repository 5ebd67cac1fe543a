#pragma once
// QvsReader: opens a scan file (.qvs), checks it completely against its size
// before anything is allocated from it, and serves its header, its container
// table and ranges of its columns.
//
// Scan files are untrusted: open() refuses, with 100001, a file whose table or
// any column lies outside the file, whose counts exceed what the file can
// hold, whose cumulative level counts decrease or do not end at the count,
// whose counts do not add up to the header's point count, or whose header
// fields contradict each other. Version and subversion give the probe codes
// (100004, 100005); version 3 with subversion 1 opens with 100003, with
// subversion 2 with 100. A file of the header plus a single byte with no
// containers is an empty scan.
//
// Reads never run past the file: point ranges are checked against the
// container. All const members may be called from several threads at once
// (positioned reads; the mapping, once made, is read-only).
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common/QvCode.h"
#include "platform/common/QvMemoryMapFile.h"
#include "platform/common/QvVector3T.h"
#include "platform/engine/scanfile/OctreeFileHeader.h"
#include "platform/engine/scanfile/QvsFormat.h"

namespace Korveth::Nexmora::Engine {

// Decoded points of one read, as parallel arrays. Only the arrays of the
// attributes the scan has are filled; the others stay empty.
struct QvsPointBlock {
  std::vector<QvVector3T<double>> positions;    // scan frame, metres
  std::vector<std::array<uint8_t, 4>> colours;  // RGBA (alpha 255 for RGB scans)
  std::vector<float> intensities;
  std::vector<uint16_t> normals;  // octahedral codes (NormalUtils)
  std::vector<uint16_t> segments;
  std::vector<uint8_t> classifications;
  std::vector<double> timestamps;

  size_t size() const noexcept { return positions.size(); }
  void clear() noexcept;
};

class QvsReader {
 public:
  QvsReader() = default;
  QvsReader(const QvsReader&) = delete;
  QvsReader& operator=(const QvsReader&) = delete;

  // Opens and checks the file (closing what was open). 100 or 100003 when
  // the file can be read; any other code leaves the reader closed.
  QvCode open(std::wstring_view path);
  void close() noexcept;
  bool isOpen() const noexcept { return open_; }

  // The fields of the file's header block (its reserved bytes are not read).
  const OctreeFileHeader& header() const noexcept { return *header_; }
  uint64_t fileSize() const noexcept { return fileSize_; }
  // The underlying file, for mapping it or giving access hints.
  const Foundation::QvMemoryMapFile& file() const noexcept { return file_; }
  Foundation::QvMemoryMapFile& file() noexcept { return file_; }

  uint64_t getPointCount() const noexcept;
  uint32_t getAttributeBits() const noexcept { return attributeBits_; }
  bool hasColumn(QvsColumn c) const noexcept { return elementSize(c) != 0; }
  bool hasColour() const noexcept { return hasColumn(QvsColumn::Colour); }
  bool hasIntensity() const noexcept { return hasColumn(QvsColumn::Intensity); }
  bool hasNormals() const noexcept { return hasColumn(QvsColumn::Normal); }
  bool hasSegments() const noexcept { return hasColumn(QvsColumn::Segment); }
  bool hasClassification() const noexcept { return hasColumn(QvsColumn::Classification); }
  bool hasTimestamps() const noexcept { return hasColumn(QvsColumn::Timestamp); }
  // Bytes per element of a column; 0 when the scan lacks it.
  size_t elementSize(QvsColumn c) const noexcept { return elementSizes_[static_cast<size_t>(c)]; }
  double getPositionQuantum() const noexcept { return quantum_; }
  // The original coordinate system, from the header or the long record.
  const std::wstring& getCoordinateSystem() const noexcept { return coordinateSystem_; }

  size_t containerCount() const noexcept { return containers_.size(); }
  const QvsContainer& container(size_t i) const noexcept { return containers_[i]; }
  const std::vector<QvsContainer>& containers() const noexcept { return containers_; }

  // File range of the elements [first, first + count) of one column of a
  // container; false when the column is absent or the range leaves the
  // container.
  bool columnRange(size_t containerIndex, QvsColumn column, uint32_t first, uint32_t count, uint64_t& offset,
                   uint64_t& bytes) const noexcept;

  // Copies the encoded elements [first, first + count) of one column into
  // `out` (count * elementSize bytes), by positioned read, or from `mapping`
  // when given (the whole file mapped: file().getData() after file().map(),
  // or any mapping of fileSize() bytes of the same file).
  bool readColumn(size_t containerIndex, QvsColumn column, uint32_t first, uint32_t count, void* out,
                  const uint8_t* mapping = nullptr) const noexcept;

  // Decodes points [first, first + count) of a container into `out`:
  // replacing its content, or appended to it with `append`. Positions are
  // cube minimum + steps * quantum. An empty range reads as no points. False
  // (with `out` unchanged in length when appending, cleared otherwise) on a
  // bad range or a failed read.
  bool readPoints(size_t containerIndex, uint32_t first, uint32_t count, QvsPointBlock& out, bool append,
                  const uint8_t* mapping = nullptr) const;
  // The points of levels [firstLevel, endLevel) of a container.
  bool readLevels(size_t containerIndex, unsigned firstLevel, unsigned endLevel, QvsPointBlock& out, bool append,
                  const uint8_t* mapping = nullptr) const;

  // Decoding helpers for callers that read raw columns themselves.
  void decodePositions(const QvsContainer& c, const uint32_t* steps, size_t count,
                       QvVector3T<double>* out) const noexcept;
  float decodeIntensity(const void* element) const noexcept;
  std::array<uint8_t, 4> decodeColour(const void* element) const noexcept;

 private:
  QvCode validate();

  Foundation::QvMemoryMapFile file_;
  // Only the fields are read into it (see OctreeFileHeader::FieldsOnly).
  std::unique_ptr<OctreeFileHeader> header_{new OctreeFileHeader(OctreeFileHeader::FieldsOnly{})};
  std::vector<QvsContainer> containers_;
  std::array<size_t, kQvsColumnCount> elementSizes_{};
  std::wstring coordinateSystem_;
  uint64_t fileSize_ = 0;
  uint32_t attributeBits_ = 0;
  double quantum_ = 0.0;
  double intensityMin_ = 0.0;
  double intensityRange_ = 0.0;  // max - min, for u16 intensities
  bool open_ = false;
};

}  // namespace Korveth::Nexmora::Engine
