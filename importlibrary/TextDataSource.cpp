#include "importlibrary/TextDataSource.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "platform/common/QvMemoryMapFile.h"
#include "platform/common/QvUtf8.h"

namespace Korveth::Nexmora::ImportExport {

using Foundation::QvMemoryMapFile;
using Foundation::QvScanMetaData;

namespace {

// The head inspected for UTF-16 and binary content.
constexpr size_t kHeadBytes = 4096;
// The data sampled for the point estimate.
constexpr size_t kEstimateBytes = size_t(64) << 10;

bool isUnreadableHead(const unsigned char* head, size_t n) {
  if (n >= 2 && ((head[0] == 0xFF && head[1] == 0xFE) || (head[0] == 0xFE && head[1] == 0xFF))) return true;
  return std::memchr(head, 0, n) != nullptr;
}

size_t byteOrderMarkLength(const unsigned char* head, size_t n) {
  return n >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF ? 3 : 0;
}

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isBlankLine(const char* b, const char* e) {
  for (; b < e; ++b)
    if (!isSpace(*b)) return false;
  return true;
}

// The whole of [b, e) as a number in the C locale's syntax; a '+' before a
// digit or '.' is taken as from_chars does not.
inline bool parseNumber(const char* b, const char* e, double& v) {
  if (e - b > 1 && *b == '+' && (isDigit(b[1]) || b[1] == '.')) ++b;
  const auto [p, ec] = std::from_chars(b, e, v, std::chars_format::general);
  return ec == std::errc() && p == e && b != e;
}

inline uint8_t toByte(double v) {
  if (!(v > 0.0)) return 0;  // also NaN
  if (v >= 255.0) return 255;
  return static_cast<uint8_t>(v + 0.5);
}

// A double as float: beyond the float range it becomes an infinity.
inline float toFloat(double v) {
  if (v > double(FLT_MAX)) return std::numeric_limits<float>::infinity();
  if (v < -double(FLT_MAX)) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

}  // namespace

// What the sources of one file share: the open file, the settings in the
// form the parser reads them, and the intensities the range sources saw.
struct TextDataSource::Shared {
  QvMemoryMapFile file;
  uint64_t size = 0;
  uint64_t dataStart = 0;
  uint64_t estimatedPoints = 0;
  bool blank = true;
  std::string delimiter;
  // Kinds of the columns up to the last one read; unknown kinds are ignored.
  std::vector<uint8_t> kinds;
  double scale = 1.0;
  uint8_t capabilities = 0;

  std::mutex mutex;
  float minIntensity = std::numeric_limits<float>::max();
  float maxIntensity = std::numeric_limits<float>::lowest();
};

// Lines of the file from a start offset, through a buffer of fixed size.
// A line longer than kMaxLineBytes is passed over without being kept.
class TextDataSource::LineReader {
 public:
  static constexpr size_t kBufferBytes = size_t(1) << 20;
  static_assert(kBufferBytes > 2 * kMaxLineBytes);

  LineReader(const QvMemoryMapFile& file, uint64_t size, uint64_t start)
      : file_(file), size_(size), buffer_(new char[kBufferBytes]), bufferOffset_(start) {}

  // The file offset of the next line.
  uint64_t offset() const noexcept { return bufferOffset_ + pos_; }

  // The next line, without its '\n', in [b, e); false at the end of the
  // file. `tooLong` tells a line that was passed over (b and e then empty).
  bool next(const char*& b, const char*& e, bool& tooLong) {
    tooLong = false;
    for (;;) {
      const size_t avail = len_ - pos_;
      if (avail > 0) {
        char* start = buffer_.get() + pos_;
        if (const void* nl = std::memchr(start, '\n', avail)) {
          b = start;
          e = static_cast<const char*>(nl);
          pos_ += size_t(e - b) + 1;
          tooLong = size_t(e - b) > kMaxLineBytes;
          return true;
        }
        if (bufferOffset_ + len_ >= size_) {  // the last line has no line end
          b = start;
          e = start + avail;
          pos_ = len_;
          tooLong = avail > kMaxLineBytes;
          return true;
        }
        if (avail > kMaxLineBytes) {
          passOverRestOfLine();
          b = e = nullptr;
          tooLong = true;
          return true;
        }
      } else if (bufferOffset_ + len_ >= size_) {
        return false;
      }
      fill();
    }
  }

 private:
  // Keeps the unread bytes and reads more behind them; a read that fails
  // (the file became shorter) ends the file where the buffer ends.
  void fill() {
    const size_t keep = len_ - pos_;
    if (pos_ != 0 && keep != 0) std::memmove(buffer_.get(), buffer_.get() + pos_, keep);
    bufferOffset_ += pos_;
    pos_ = 0;
    len_ = keep;
    const uint64_t fileLeft = size_ - (bufferOffset_ + len_);
    const size_t n = size_t(std::min<uint64_t>(kBufferBytes - len_, fileLeft));
    if (n == 0 || !file_.readAt(bufferOffset_ + len_, buffer_.get() + len_, n)) {
      size_ = bufferOffset_ + len_;
      return;
    }
    len_ += n;
  }

  // The buffer holds the start of an overlong line and no line end: reads
  // on, one buffer at a time, to the byte after the line's end.
  void passOverRestOfLine() {
    bufferOffset_ += len_;
    pos_ = len_ = 0;
    while (bufferOffset_ < size_) {
      const size_t n = size_t(std::min<uint64_t>(kBufferBytes, size_ - bufferOffset_));
      if (!file_.readAt(bufferOffset_, buffer_.get(), n)) {
        size_ = bufferOffset_;
        return;
      }
      if (const void* nl = std::memchr(buffer_.get(), '\n', n)) {
        len_ = n;
        pos_ = size_t(static_cast<const char*>(nl) - buffer_.get()) + 1;
        return;
      }
      bufferOffset_ += n;
    }
  }

  const QvMemoryMapFile& file_;
  uint64_t size_;
  std::unique_ptr<char[]> buffer_;
  uint64_t bufferOffset_;  // file offset of buffer_[0]
  size_t pos_ = 0;
  size_t len_ = 0;
};

TextDataSource::TextDataSource(std::wstring path, ScanTextSettings settings)
    : path_(std::move(path)), settings_(std::move(settings)) {}

TextDataSource::TextDataSource(std::shared_ptr<Shared> shared, uint64_t begin, uint64_t end)
    : shared_(std::move(shared)), begin_(begin), end_(end), isRange_(true) {}

TextDataSource::~TextDataSource() { finishRange(); }

bool TextDataSource::isReadableTextFile(const std::wstring& path) {
  QvMemoryMapFile file;
  if (!file.createFileHandleOnlyRead(path)) return false;
  unsigned char head[kHeadBytes];
  const size_t n = size_t(std::min<uint64_t>(kHeadBytes, file.getSize()));
  return file.readAt(0, head, n) && !isUnreadableHead(head, n);
}

bool TextDataSource::open() {
  if (isRange_) {
    // A range source is open from the start; opening again reads the range again.
    if (!shared_) return false;
    reader_ = std::make_unique<LineReader>(shared_->file, shared_->size, begin_);
    skipped_ = 0;
    finished_ = false;
    return true;
  }
  close();
  errorCode_ = 1;
  auto shared = std::make_shared<Shared>();
  if (!shared->file.createFileHandleOnlyRead(path_)) return false;
  shared->size = shared->file.getSize();
  unsigned char head[kHeadBytes];
  const size_t headBytes = size_t(std::min<uint64_t>(kHeadBytes, shared->size));
  if (!shared->file.readAt(0, head, headBytes) || isUnreadableHead(head, headBytes)) return false;

  shared->blank = settings_.delimiter.empty() || settings_.delimiter == L" ";
  shared->delimiter = Foundation::toUtf8(settings_.delimiter);
  shared->scale = settings_.scale;
  size_t needed = 0;
  bool hasPosition = false;
  for (size_t k = 0; k < settings_.columnKinds.size(); ++k) {
    const uint32_t kind = settings_.columnKinds[k];
    if (kind > TEXT_COLUMN_CLASSIFICATION || kind == TEXT_COLUMN_IGNORED) continue;
    needed = k + 1;
    hasPosition |= kind <= TEXT_COLUMN_Z;
  }
  if (!hasPosition) return false;
  shared->kinds.assign(needed, uint8_t(TEXT_COLUMN_IGNORED));
  for (size_t k = 0; k < needed; ++k) {
    const uint32_t kind = settings_.columnKinds[k];
    shared->kinds[k] = uint8_t(kind > TEXT_COLUMN_CLASSIFICATION ? TEXT_COLUMN_IGNORED : kind);
    switch (kind) {
      case TEXT_COLUMN_R:
      case TEXT_COLUMN_G:
      case TEXT_COLUMN_B: shared->capabilities |= QvScanMetaData::kColour; break;
      case TEXT_COLUMN_NX:
      case TEXT_COLUMN_NY:
      case TEXT_COLUMN_NZ: shared->capabilities |= QvScanMetaData::kNormals; break;
      case TEXT_COLUMN_INTENSITY: shared->capabilities |= QvScanMetaData::kIntensity; break;
      case TEXT_COLUMN_CLASSIFICATION: shared->capabilities |= QvScanMetaData::kClassification; break;
      default: break;
    }
  }

  // The header lines, after a byte order mark, whatever they hold.
  const uint64_t textStart = byteOrderMarkLength(head, headBytes);
  {
    LineReader header(shared->file, shared->size, textStart);
    const char *b, *e;
    bool tooLong;
    for (int32_t i = 0; i < settings_.headerLines && header.next(b, e, tooLong); ++i) {
    }
    shared->dataStart = header.offset();
  }

  // Estimate: the lines of the first bytes of data, for the whole of it.
  const uint64_t dataBytes = shared->size - shared->dataStart;
  if (dataBytes > 0) {
    std::vector<char> sample(size_t(std::min<uint64_t>(kEstimateBytes, dataBytes)));
    if (shared->file.readAt(shared->dataStart, sample.data(), sample.size())) {
      const uint64_t lines = uint64_t(std::count(sample.begin(), sample.end(), '\n'));
      if (sample.size() == dataBytes) shared->estimatedPoints = lines + (sample.back() != '\n' ? 1 : 0);
      else shared->estimatedPoints = uint64_t(double(lines) * double(dataBytes) / double(sample.size()));
    }
  }

  shared_ = std::move(shared);
  begin_ = shared_->dataStart;
  end_ = shared_->size;
  estimatedPoints_ = shared_->estimatedPoints;
  reader_ = std::make_unique<LineReader>(shared_->file, shared_->size, begin_);
  meta_ = QvScanMetaData{};
  meta_.capabilities = shared_->capabilities;
  hasNormals_ = (shared_->capabilities & QvScanMetaData::kNormals) != 0;
  hasIntensity_ = (shared_->capabilities & QvScanMetaData::kIntensity) != 0;
  skipped_ = 0;
  finished_ = false;
  errorCode_ = 0;
  return true;
}

bool TextDataSource::close() {
  finishRange();
  if (shared_ && !isRange_) getScanMetaData();  // keep what the ranges saw
  reader_.reset();
  shared_.reset();
  return true;
}

void TextDataSource::finishRange() {
  if (!isRange_ || finished_ || !shared_) return;
  finished_ = true;
  if (meta_.minIntensity > meta_.maxIntensity) return;
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->minIntensity = std::min(shared_->minIntensity, meta_.minIntensity);
  shared_->maxIntensity = std::max(shared_->maxIntensity, meta_.maxIntensity);
}

const QvScanMetaData* TextDataSource::getScanMetaData() const {
  if (shared_ && !isRange_) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (shared_->minIntensity <= shared_->maxIntensity) {
      meta_.noteIntensity(shared_->minIntensity);
      meta_.noteIntensity(shared_->maxIntensity);
    }
  }
  return &meta_;
}

double TextDataSource::getProgress() const {
  if (!reader_) return finished_ ? 1.0 : 0.0;
  if (end_ <= begin_) return 1.0;
  const uint64_t at = std::clamp(reader_->offset(), begin_, end_);
  return double(at - begin_) / double(end_ - begin_);
}

void TextDataSource::getStatusText(std::wstring& text) const {
  const size_t slash = path_.find_last_of(L'/');
  text = L"Reading " + (slash == std::wstring::npos ? path_ : path_.substr(slash + 1));
}

bool TextDataSource::readNextPoint() {
  if (!reader_) return false;
  const char *b, *e;
  bool tooLong;
  while (reader_->offset() < end_ && reader_->next(b, e, tooLong)) {
    if (tooLong) {
      ++skipped_;
      continue;
    }
    if (parseLine(b, e)) return true;
    if (!isBlankLine(b, e)) ++skipped_;
  }
  finishRange();
  return false;
}

bool TextDataSource::takeField(uint32_t kind, const char* b, const char* e) {
  double v;
  switch (kind) {
    case TEXT_COLUMN_X: return parseNumber(b, e, x_);
    case TEXT_COLUMN_Y: return parseNumber(b, e, y_);
    case TEXT_COLUMN_Z: return parseNumber(b, e, z_);
    case TEXT_COLUMN_IGNORED: return true;
    default: break;
  }
  if (!parseNumber(b, e, v)) return false;
  switch (kind) {
    case TEXT_COLUMN_INTENSITY: intensity_ = toFloat(v); break;
    case TEXT_COLUMN_R:
    case TEXT_COLUMN_G:
    case TEXT_COLUMN_B: rgb_[kind - TEXT_COLUMN_R] = toByte(v); break;
    case TEXT_COLUMN_NX:
    case TEXT_COLUMN_NY:
    case TEXT_COLUMN_NZ: normal_[kind - TEXT_COLUMN_NX] = toFloat(v); break;
    case TEXT_COLUMN_CLASSIFICATION: classification_ = toByte(v); break;
    default: break;
  }
  return true;
}

bool TextDataSource::parseLine(const char* b, const char* e) {
  const Shared& s = *shared_;
  if (e > b && e[-1] == '\r') --e;
  const size_t needed = s.kinds.size();
  size_t column = 0;
  const char* p = b;
  if (s.blank) {
    while (column < needed) {
      while (p < e && isBlank(*p)) ++p;
      if (p == e) return false;
      const char* field = p;
      while (p < e && !isBlank(*p)) ++p;
      if (!takeField(s.kinds[column], field, p)) return false;
      ++column;
    }
  } else {
    const std::string& d = s.delimiter;
    while (column < needed) {
      const char* fieldEnd = d.size() == 1 ? static_cast<const char*>(std::memchr(p, d[0], size_t(e - p)))
                                           : std::search(p, e, d.begin(), d.end());
      const bool last = fieldEnd == nullptr || fieldEnd == e;
      if (last) fieldEnd = e;
      const char* fb = p;
      const char* fe = fieldEnd;
      while (fb < fe && isSpace(*fb)) ++fb;
      while (fe > fb && isSpace(fe[-1])) --fe;
      if (!takeField(s.kinds[column], fb, fe)) return false;
      ++column;
      if (last) break;
      p = fieldEnd + d.size();
    }
    if (column < needed) return false;
  }
  if (hasIntensity_ && std::isfinite(intensity_)) meta_.noteIntensity(intensity_);
  return true;
}

void TextDataSource::getPosition(double& x, double& y, double& z) const {
  const double scale = shared_ ? shared_->scale : 1.0;
  x = x_ * scale;
  y = y_ * scale;
  z = z_ * scale;
}

void TextDataSource::getColor(uint8_t& r, uint8_t& g, uint8_t& b) const {
  r = rgb_[0];
  g = rgb_[1];
  b = rgb_[2];
}

void TextDataSource::getIntensity(float& intensity) const { intensity = intensity_; }

bool TextDataSource::getNormal(float& nx, float& ny, float& nz) const {
  if (!hasNormals_) return IQvUserDataSource::getNormal(nx, ny, nz);
  nx = normal_[0];
  ny = normal_[1];
  nz = normal_[2];
  return true;
}

void TextDataSource::getClassification(uint8_t& classification) const { classification = classification_; }

void TextDataSource::getTimestamp(double& timestamp) const { timestamp = 0.0; }

std::vector<TextDataSource::ReadRange> TextDataSource::getReadRanges(unsigned maxRanges) const {
  std::vector<ReadRange> ranges;
  if (!shared_ || maxRanges == 0) return ranges;
  const uint64_t start = isRange_ ? begin_ : shared_->dataStart;
  const uint64_t stop = isRange_ ? end_ : shared_->size;
  if (stop <= start) return ranges;
  const uint64_t bytes = stop - start;
  const uint64_t pieces = std::max<uint64_t>(1, std::min<uint64_t>(maxRanges, bytes / minimumRangeBytes_));
  // Each cut moves to the line start at or after its share of the bytes.
  std::vector<char> chunk(size_t(64) << 10);
  uint64_t previous = start;
  for (uint64_t k = 1; k < pieces; ++k) {
    uint64_t cut = std::max(start + bytes / pieces * k, previous + 1);
    if (cut >= stop) break;
    uint64_t at = cut - 1;  // a line starts at `cut` when the byte before it ends a line
    uint64_t lineStart = stop;
    while (at < stop) {
      const size_t n = size_t(std::min<uint64_t>(chunk.size(), stop - at));
      if (!shared_->file.readAt(at, chunk.data(), n)) break;
      if (const void* nl = std::memchr(chunk.data(), '\n', n)) {
        lineStart = at + uint64_t(static_cast<const char*>(nl) - chunk.data()) + 1;
        break;
      }
      at += n;
    }
    if (lineStart >= stop) break;
    ranges.push_back({previous, lineStart});
    previous = lineStart;
  }
  ranges.push_back({previous, stop});
  return ranges;
}

std::unique_ptr<Foundation::IQvUserDataSource> TextDataSource::openRange(const ReadRange& range) const {
  if (!shared_) return nullptr;
  const uint64_t end = std::min(range.end, shared_->size);
  uint64_t begin = std::max(range.begin, shared_->dataStart);
  if (begin > shared_->dataStart && begin < end) {
    char before = '\n';
    if (!shared_->file.readAt(begin - 1, &before, 1)) return nullptr;
    if (before != '\n') {
      // Move to the start of the next line.
      LineReader skip(shared_->file, shared_->size, begin);
      const char *b, *e;
      bool tooLong;
      skip.next(b, e, tooLong);
      begin = skip.offset();
    }
  }
  std::unique_ptr<TextDataSource> source(new TextDataSource(shared_, begin, std::max(begin, end)));
  source->path_ = path_;
  source->settings_ = settings_;
  source->meta_.capabilities = shared_->capabilities;
  source->hasNormals_ = hasNormals_;
  source->hasIntensity_ = hasIntensity_;
  const uint64_t dataBytes = shared_->size - shared_->dataStart;
  if (dataBytes > 0)
    source->estimatedPoints_ =
        uint64_t(double(shared_->estimatedPoints) * double(source->end_ - begin) / double(dataBytes));
  source->open();
  return source;
}

}  // namespace Korveth::Nexmora::ImportExport
