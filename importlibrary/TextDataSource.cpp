#include "importlibrary/TextDataSource.h"

#include <algorithm>
#include <cfloat>
#include <fast_float/fast_float.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// Blanks of the blank delimiter (the field split without SSE2 tests them byte by byte).
[[maybe_unused]] constexpr bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isBlankLine(const char* b, const char* e) {
  for (; b < e; ++b)
    if (!isSpace(*b)) return false;
  return true;
}

// The number at the start of [b, e) in the C locale's syntax ("inf" and
// "nan" included; a '+' before a digit or '.' is taken); the end of its
// text, or null when [b, e) does not begin with one or its value is beyond
// the double range.
inline const char* parseNumber(const char* b, const char* e, double& v) {
  // Decimals of up to 15 digits without an exponent (the usual coordinates,
  // colours and intensities) are taken directly: the digits as an integer
  // and the power of ten are exact doubles, so their quotient is the
  // correctly rounded value. Anything else goes to the full parser.
  {
    static constexpr double kPowersOfTen[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const char* p = b;
    const bool negative = p < e && *p == '-';
    if (p < e && (*p == '-' || *p == '+')) ++p;
    const char* digits = p;
    uint64_t n = 0;
    while (p < e && p - digits < 15 && isDigit(*p)) n = n * 10 + uint64_t(*p++ - '0');
    size_t count = size_t(p - digits);
    size_t fraction = 0;
    if (p < e && *p == '.') {
      const char* f = ++p;
      while (p < e && count < 15 && isDigit(*p)) n = n * 10 + uint64_t(*p++ - '0'), ++count;
      fraction = size_t(p - f);
    }
    if (count > 0 && (p == e || (!isDigit(*p) && *p != '.' && *p != 'e' && *p != 'E'))) {
      const double d = fraction > 0 ? double(n) / kPowersOfTen[fraction] : double(n);
      v = negative ? -d : d;
      return p;
    }
  }
  if (e - b > 1 && *b == '+' && (isDigit(b[1]) || b[1] == '.')) ++b;
  const auto [p, ec] = fast_float::from_chars(b, e, v, fast_float::chars_format::general);
  if (ec != std::errc()) return nullptr;
  if (std::isinf(v)) {
    const char first = *b == '-' ? b[1] : *b;
    if (first != 'i' && first != 'I') return nullptr;  // digits that overflow
  }
  return p;
}

// Finds the first `needed` fields of [b, e) that runs of blanks and tabs
// separate (blanks before the first field ignored) into begins/ends;
// answers how many it found. Reads up to 15 bytes past `e` (not used).
size_t splitBlankFields(const char* b, const char* e, size_t needed, const char** begins, const char** ends) {
  size_t count = 0;
  bool inField = false;
#if defined(__SSE2__)
  const __m128i blankChar = _mm_set1_epi8(' ');
  const __m128i tabChar = _mm_set1_epi8('\t');
  for (const char* block = b; block < e; block += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    unsigned blank =
        unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, blankChar), _mm_cmpeq_epi8(v, tabChar))));
    const size_t left = size_t(e - block);
    if (left < 16) blank |= 0xFFFFu << left;
    const unsigned field = ~blank & 0xFFFFu;
    // Each set bit of the mask looked for is the next field start or end.
    for (unsigned pos = 0;;) {
      const unsigned wanted = (inField ? blank : field) >> pos;
      if (wanted == 0) break;
      pos += unsigned(__builtin_ctz(wanted));
      if (inField) {
        ends[count++] = block + pos;
        if (count == needed) return count;
      } else {
        begins[count] = block + pos;
      }
      inField = !inField;
    }
  }
#else
  for (const char* p = b; p < e; ++p) {
    if (isBlank(*p) == inField) {
      if (inField) {
        ends[count++] = p;
        if (count == needed) return count;
      } else {
        begins[count] = p;
      }
      inField = !inField;
    }
  }
#endif
  if (inField) ends[count++] = e;
  return count;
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
  // The column of each kind (the last one given), or kinds.size(): a slot
  // of values that stays 0.
  uint32_t columnOf[TEXT_COLUMN_CLASSIFICATION + 1] = {};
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
  // Bytes after the buffer that splitBlankFields may read past a line's end.
  static constexpr size_t kLinePadding = 16;

  LineReader(const QvMemoryMapFile& file, uint64_t size, uint64_t start)
      : file_(file), size_(size), buffer_(new char[kBufferBytes + kLinePadding]()), bufferOffset_(start) {}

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
  for (uint32_t& column : shared->columnOf) column = uint32_t(needed);
  for (size_t k = 0; k < needed; ++k) {
    const uint32_t kind = settings_.columnKinds[k];
    shared->kinds[k] = uint8_t(kind > TEXT_COLUMN_CLASSIFICATION ? TEXT_COLUMN_IGNORED : kind);
    if (kind <= TEXT_COLUMN_CLASSIFICATION && kind != TEXT_COLUMN_IGNORED) shared->columnOf[kind] = uint32_t(k);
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
  allocateFields();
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

void TextDataSource::allocateFields() {
  const size_t n = shared_->kinds.size();
  values_.assign(n + 1, 0.0);  // the last slot stays 0: the value of kinds without a column
  fieldBegins_.assign(n, nullptr);
  fieldEnds_.assign(n, nullptr);
}

bool TextDataSource::parseLine(const char* b, const char* e) {
  const Shared& s = *shared_;
  if (e > b && e[-1] == '\r') --e;
  const size_t needed = s.kinds.size();
  const uint8_t* kinds = s.kinds.data();
  double* values = values_.data();
  const char* p = b;
  if (s.blank) {
    const char** begins = fieldBegins_.data();
    const char** ends = fieldEnds_.data();
    if (splitBlankFields(b, e, needed, begins, ends) < needed) return false;
    for (size_t k = 0; k < needed; ++k)
      if (kinds[k] != TEXT_COLUMN_IGNORED && parseNumber(begins[k], ends[k], values[k]) != ends[k]) return false;
  } else {
    const std::string& d = s.delimiter;
    for (size_t k = 0; k < needed; ++k) {
      if (p == nullptr) return false;  // fewer fields than needed
      const char* fieldEnd = d.size() == 1 ? static_cast<const char*>(std::memchr(p, d[0], size_t(e - p)))
                                           : std::search(p, e, d.begin(), d.end());
      if (fieldEnd == e) fieldEnd = nullptr;
      const char* fb = p;
      const char* fe = fieldEnd != nullptr ? fieldEnd : e;
      p = fieldEnd != nullptr ? fieldEnd + d.size() : nullptr;
      if (kinds[k] == TEXT_COLUMN_IGNORED) continue;
      while (fb < fe && isSpace(*fb)) ++fb;
      while (fe > fb && isSpace(fe[-1])) --fe;
      if (parseNumber(fb, fe, values[k]) != fe) return false;
    }
  }
  if (hasIntensity_) {
    const float intensity = toFloat(values[s.columnOf[TEXT_COLUMN_INTENSITY]]);
    if (std::isfinite(intensity)) meta_.noteIntensity(intensity);
  }
  return true;
}

// The getters read the values of the line last read by their columns; they
// answer zeros before a successful open.
double TextDataSource::valueOf(uint32_t kind) const noexcept {
  return values_.empty() ? 0.0 : values_[shared_->columnOf[kind]];
}

void TextDataSource::getPosition(double& x, double& y, double& z) const {
  const double scale = shared_ ? shared_->scale : 1.0;
  x = valueOf(TEXT_COLUMN_X) * scale;
  y = valueOf(TEXT_COLUMN_Y) * scale;
  z = valueOf(TEXT_COLUMN_Z) * scale;
}

void TextDataSource::getColor(uint8_t& r, uint8_t& g, uint8_t& b) const {
  r = toByte(valueOf(TEXT_COLUMN_R));
  g = toByte(valueOf(TEXT_COLUMN_G));
  b = toByte(valueOf(TEXT_COLUMN_B));
}

void TextDataSource::getIntensity(float& intensity) const { intensity = toFloat(valueOf(TEXT_COLUMN_INTENSITY)); }

bool TextDataSource::getNormal(float& nx, float& ny, float& nz) const {
  if (!hasNormals_) return IQvUserDataSource::getNormal(nx, ny, nz);
  nx = toFloat(valueOf(TEXT_COLUMN_NX));
  ny = toFloat(valueOf(TEXT_COLUMN_NY));
  nz = toFloat(valueOf(TEXT_COLUMN_NZ));
  return true;
}

void TextDataSource::getClassification(uint8_t& classification) const {
  classification = toByte(valueOf(TEXT_COLUMN_CLASSIFICATION));
}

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
  source->allocateFields();
  const uint64_t dataBytes = shared_->size - shared_->dataStart;
  if (dataBytes > 0)
    source->estimatedPoints_ =
        uint64_t(double(shared_->estimatedPoints) * double(source->end_ - begin) / double(dataBytes));
  source->open();
  return source;
}

}  // namespace Korveth::Nexmora::ImportExport
