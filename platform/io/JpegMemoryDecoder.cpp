#include "platform/io/JpegMemoryDecoder.h"

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstring>
#include <new>

#include <jpeglib.h>

namespace Korveth::Nexmora::Data {

namespace {

// libjpeg reaches this through cinfo.err; `manager` must stay the first member.
struct ErrorManager {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// A fatal error: jump back to the setjmp of the running decode step. libjpeg
// allows this; the only later operation is jpeg_destroy_decompress.
[[noreturn]] void jumpOnError(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
  std::longjmp(errors->jump, 1);
}

// Warnings (level -1) report corrupt or truncated data, which libjpeg would
// otherwise paper over with grey blocks: they end the decode like errors.
// Trace messages (level >= 0) are dropped.
void messageAsError(j_common_ptr cinfo, int level) {
  if (level < 0) jumpOnError(cinfo);
}

void noOutput(j_common_ptr) {}

// Owns the decompression object. The steps that call into libjpeg hold no
// object with a destructor, so a longjmp out of libjpeg skips nothing.
class Decompressor {
 public:
  Decompressor() {
    std::memset(&cinfo_, 0, sizeof cinfo_);
    cinfo_.err = jpeg_std_error(&errors_.manager);
    errors_.manager.error_exit = jumpOnError;
    errors_.manager.emit_message = messageAsError;
    errors_.manager.output_message = noOutput;
  }
  ~Decompressor() { jpeg_destroy_decompress(&cinfo_); }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;

  // Reads the header; gives the image size.
  bool readHeader(const uint8_t* data, size_t length, JDIMENSION& width, JDIMENSION& height) {
    if (setjmp(errors_.jump) != 0) return false;
    jpeg_create_decompress(&cinfo_);
    jpeg_mem_src(&cinfo_, data, static_cast<unsigned long>(length));
    if (jpeg_read_header(&cinfo_, TRUE) != JPEG_HEADER_OK) return false;
    cinfo_.out_color_space = JCS_RGB;
    width = cinfo_.image_width;
    height = cinfo_.image_height;
    return true;
  }

  // Decodes every row into `rgb` (height rows of width x 3 bytes).
  bool decode(uint8_t* rgb, JDIMENSION width, JDIMENSION height) {
    if (setjmp(errors_.jump) != 0) return false;
    jpeg_start_decompress(&cinfo_);
    if (cinfo_.output_components != 3 || cinfo_.output_width != width || cinfo_.output_height != height) {
      return false;
    }
    const size_t stride = size_t(width) * 3;
    constexpr int kBatch = 16;
    JSAMPROW rows[kBatch];
    while (cinfo_.output_scanline < height) {
      const JDIMENSION first = cinfo_.output_scanline;
      int count = 0;
      while (count < kBatch && first + JDIMENSION(count) < height) {
        rows[count] = rgb + size_t(first + count) * stride;
        ++count;
      }
      if (jpeg_read_scanlines(&cinfo_, rows, JDIMENSION(count)) == 0) return false;
    }
    jpeg_finish_decompress(&cinfo_);
    return true;
  }

 private:
  jpeg_decompress_struct cinfo_;
  ErrorManager errors_;
};

}  // namespace

Foundation::QvStatus decodeJpegFromMemory(const uint8_t* data, size_t length, uint64_t width, uint64_t height,
                                          uint8_t*& rgb) {
  rgb = nullptr;
  if (data == nullptr || length == 0 || width == 0 || height == 0) return Foundation::QvStatusCode::Corrupt;
  Decompressor decompressor;
  JDIMENSION imageWidth = 0;
  JDIMENSION imageHeight = 0;
  if (!decompressor.readHeader(data, length, imageWidth, imageHeight)) return Foundation::QvStatusCode::Corrupt;
  if (imageWidth != width || imageHeight != height) return Foundation::QvStatusCode::Mismatch;
  auto* out = new (std::nothrow) uint8_t[size_t(width) * size_t(height) * 3];
  if (out == nullptr) return Foundation::QvStatusCode::OutOfMemory;
  if (!decompressor.decode(out, imageWidth, imageHeight)) {
    delete[] out;
    return Foundation::QvStatusCode::Corrupt;
  }
  rgb = out;
  return Foundation::QvStatusCode::Ok;
}

}  // namespace Korveth::Nexmora::Data
