#pragma once
// The LAS/LAZ reader behind the C interface: parses the public header, the
// variable-length records before the points and the extended ones after
// them, and hands out the point records one by one, exactly as the
// uncompressed file stores them (LAZ chunks are decoded on the way).
//
// Everything the file says about sizes and positions (header and record
// counts, record lengths, offsets, the chunk table, chunk and layer sizes)
// is checked against the file's real size before it positions a read or
// sizes an allocation. A file that ends early yields the points it holds
// completely and then fails with a message.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/common/QvStatus.h"
#include "platform/laszip/LasByteStream.h"
#include "platform/laszip/LaszipApi.h"

namespace Korveth::Nexmora::Laszip {

class PointwiseDecoder;

// Where the optional fields of each point data format lie in its record
// (-1: absent), and the size of the record without extra bytes.
struct PointFormatLayout {
  uint16_t size;
  int16_t gpsTime;
  int16_t rgb;
  int16_t nir;
  int16_t wavePacket;
};
inline constexpr PointFormatLayout kPointFormats[11] = {
    {20, -1, -1, -1, -1}, {28, 20, -1, -1, -1}, {26, -1, 20, -1, -1}, {34, 20, 28, -1, -1},
    {57, 20, -1, -1, 28}, {63, 20, 28, -1, 34}, {30, 22, -1, -1, -1}, {36, 22, 30, -1, -1},
    {38, 22, 30, 36, -1}, {59, 22, -1, -1, 30}, {67, 22, 30, 36, 38}};

class LasReader {
 public:
  LasReader();
  ~LasReader();
  LasReader(const LasReader&) = delete;
  LasReader& operator=(const LasReader&) = delete;

  // Opens and checks a file. On failure error() says why and nothing stays open.
  bool open(const char* path);
  void close();
  bool isOpen() const { return open_; }
  bool isCompressed() const { return compressed_; }

  // The header, VLRs and EVLRs; valid until close.
  const laszip_header_struct& header() const { return header_; }
  // The point data format 0 to 10 and the record length.
  uint32_t pointFormat() const { return header_.point_data_format; }
  uint32_t recordLength() const { return header_.point_data_record_length; }
  uint64_t pointCount() const { return pointCount_; }
  // The index of the point the next readRecord reads.
  uint64_t nextIndex() const { return nextIndex_; }

  // Reads the next point. record then points to recordLength() bytes, valid
  // until the next call.
  bool readRecord(const uint8_t*& record);
  // Makes the point with this index the next one read.
  bool seek(uint64_t index);
  // The first point index of each chunk of a LAZ file, as its chunk table
  // gives them (a seek to one of them decodes nothing before it); empty for
  // a LAS file and for a LAZ file without a usable chunk table.
  const uint64_t* chunkPointStarts(uint64_t& count) const;

  const std::string& error() const { return error_; }
  // The kind of the last failure, beside its message: Corrupt (damaged or
  // malformed data), Unsupported (a version, format or compressor this reader
  // does not read), ReadFailed (the file cannot be opened or read; detail
  // errno where known), OutOfMemory, InvalidArgument (a seek beyond the
  // points, no file open). Ok until something fails.
  const Foundation::QvStatus& status() const { return status_; }
  const std::string& warning() const { return warning_; }

 private:
  struct Storage;
  struct ChunkDecoder;

  bool fail(std::string message, Foundation::QvStatusCode code = Foundation::QvStatusCode::Corrupt);
  void warn(const std::string& message);
  bool readHeader();
  bool readVlrs();
  void readEvlrs();
  bool setUpCompression(const uint8_t* vlr, uint32_t length);
  bool readChunkTable();
  bool enterChunk(uint64_t chunk);
  bool decodeNext(uint8_t* record);
  bool failDamagedPoint();
  bool finishChunkForLearning();
  bool skipInChunk(uint64_t index);
  bool chunkOfPoint(uint64_t index, uint64_t& chunk);
  uint64_t firstPointOfChunk(uint64_t chunk) const;
  uint64_t knownChunks() const { return chunkStarts_.size(); }

  LasFile file_;
  ByteStream stream_;
  laszip_header_struct header_{};
  std::unique_ptr<Storage> storage_;
  std::string error_;
  Foundation::QvStatus status_;
  std::string warning_;
  bool open_ = false;
  bool compressed_ = false;

  uint64_t pointCount_ = 0;
  uint64_t nextIndex_ = 0;
  uint64_t dataStart_ = 0;  // first byte of the point records (LAZ: of the first chunk)
  uint64_t dataEnd_ = 0;    // end of the point data
  std::vector<uint8_t> record_;

  // LAZ state.
  uint32_t compressor_ = 0;
  uint32_t chunkSize_ = 0;  // points per chunk; UINT32_MAX for variable chunks
  bool variableChunks_ = false;
  bool haveTable_ = false;
  // Starts (file offsets) and first point indices of the chunks known so far:
  // all of them from the chunk table (plus an end entry), or those reached
  // so far when the table is missing.
  std::vector<uint64_t> chunkStarts_;
  std::vector<uint64_t> chunkFirsts_;
  uint64_t tableChunks_ = 0;
  std::unique_ptr<ChunkDecoder> decoder_;
  PointwiseDecoder* pointwise_ = nullptr;  // the decoder's, for point-wise chunks
  uint64_t run_ = 0;                       // points of the current chunk that the next reads decode directly
  uint64_t currentChunk_ = 0;
  uint64_t pointsLeftInChunk_ = 0;  // 0: the next read enters a chunk
  bool inChunk_ = false;
  bool firstOfChunkPending_ = false;
  bool broken_ = false;  // a damaged chunk: reads fail until the next seek
  std::string brokenMessage_;
  std::string chunkDamage_;  // why the current chunk's points after its first cannot be decoded
};

}  // namespace Korveth::Nexmora::Laszip
