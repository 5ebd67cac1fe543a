#include "platform/io/ImageWriters.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

// libjpeg is a C library; its headers need stdio first.
#include <jerror.h>
#include <jpeglib.h>

#include "platform/filesystem/QvReplacingFile.h"
#include "platform/io/PngEncoding.h"

namespace Korveth::Nexmora::Data {

using Foundation::ReplacingFile;

namespace {

// ---------------------------------------------------------------------------
// JPEG

constexpr int kJpegQuality = 98;
constexpr size_t kJpegBlockSize = 65536;

// libjpeg's error manager with a way back: a fatal error formats its message
// and jumps back to the compression call, which cleans up and reports failure.
// Nothing reaches the standard error stream and libjpeg never calls exit.
struct JpegErrorManager {
  jpeg_error_mgr manager;  // first, so that cinfo->err can be cast back
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void jpegErrorExit(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, errors->message);
  std::longjmp(errors->jump, 1);
}

void jpegEmitMessage(j_common_ptr, int) {}
void jpegOutputMessage(j_common_ptr) {}

// Destination of encodeJpegToMemory: a list of 64 KB blocks joined at the end.
// It lives in the caller's frame; libjpeg reaches it through client_data.
struct MemoryBlock {
  unsigned char* data;
  size_t used;
};

struct MemoryDestination {
  jpeg_destination_mgr manager{};
  std::vector<MemoryBlock> blocks;
  uint64_t total = 0;

  MemoryDestination() = default;
  MemoryDestination(const MemoryDestination&) = delete;
  MemoryDestination& operator=(const MemoryDestination&) = delete;
  ~MemoryDestination() {
    for (const MemoryBlock& block : blocks) delete[] block.data;
  }

  // Appends an empty block and makes it the output; false when out of memory.
  bool appendBlock() noexcept {
    auto* data = new (std::nothrow) unsigned char[kJpegBlockSize];
    if (data == nullptr) return false;
    try {
      blocks.push_back({data, 0});
    } catch (...) {
      delete[] data;
      return false;
    }
    manager.next_output_byte = data;
    manager.free_in_buffer = kJpegBlockSize;
    return true;
  }
};

MemoryDestination* memoryDestinationOf(j_compress_ptr cinfo) {
  return static_cast<MemoryDestination*>(cinfo->client_data);
}

// The callbacks run inside libjpeg; on failure they raise a libjpeg error,
// which jumps back past them (no object with a destructor is alive here).
void memoryInitDestination(j_compress_ptr cinfo) {
  MemoryDestination* destination = memoryDestinationOf(cinfo);
  destination->total = 0;
  if (!destination->appendBlock()) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
}

boolean memoryEmptyOutputBuffer(j_compress_ptr cinfo) {
  // libjpeg calls this when the whole block is full, whatever the counters say.
  MemoryDestination* destination = memoryDestinationOf(cinfo);
  destination->blocks.back().used = kJpegBlockSize;
  destination->total += kJpegBlockSize;
  if (!destination->appendBlock()) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
  return TRUE;
}

void memoryTermDestination(j_compress_ptr cinfo) {
  MemoryDestination* destination = memoryDestinationOf(cinfo);
  MemoryBlock& last = destination->blocks.back();
  last.used = size_t(destination->manager.next_output_byte - last.data);
  destination->total += last.used;
}

void attachMemoryDestination(j_compress_ptr cinfo, void* target) {
  auto* destination = static_cast<MemoryDestination*>(target);
  destination->manager.init_destination = memoryInitDestination;
  destination->manager.empty_output_buffer = memoryEmptyOutputBuffer;
  destination->manager.term_destination = memoryTermDestination;
  cinfo->client_data = destination;
  cinfo->dest = &destination->manager;
}

void attachFileDestination(j_compress_ptr cinfo, void* target) {
  jpeg_stdio_dest(cinfo, static_cast<std::FILE*>(target));
}

// Compresses the RGB rows into the destination that attach() installs.
// Returns false after a fatal libjpeg error. setjmp lives here, so this frame
// holds no object with a destructor; the caller owns everything else.
bool compressRgb(JpegErrorManager* errors, jpeg_compress_struct* cinfo, void (*attach)(j_compress_ptr, void*),
                 void* target, const unsigned char* pixels, JDIMENSION height, JDIMENSION width,
                 int quality = kJpegQuality) {
  std::memset(cinfo, 0, sizeof *cinfo);
  cinfo->err = jpeg_std_error(&errors->manager);
  errors->manager.error_exit = jpegErrorExit;
  errors->manager.emit_message = jpegEmitMessage;
  errors->manager.output_message = jpegOutputMessage;
  errors->message[0] = '\0';
  if (setjmp(errors->jump) != 0) {
    jpeg_destroy_compress(cinfo);
    return false;
  }
  jpeg_create_compress(cinfo);
  attach(cinfo, target);
  cinfo->image_width = width;
  cinfo->image_height = height;
  cinfo->input_components = 3;
  cinfo->in_color_space = JCS_RGB;
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, quality, TRUE);
  jpeg_start_compress(cinfo, TRUE);
  const size_t rowBytes = size_t(width) * 3;
  while (cinfo->next_scanline < cinfo->image_height) {
    // libjpeg only reads the rows it is given.
    JSAMPROW row = const_cast<JSAMPROW>(pixels + size_t(cinfo->next_scanline) * rowBytes);
    jpeg_write_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_compress(cinfo);
  jpeg_destroy_compress(cinfo);
  return true;
}

bool jpegSizeSupported(uint64_t height, uint64_t width) {
  return height != 0 && width != 0 && height <= uint64_t(JPEG_MAX_DIMENSION) && width <= uint64_t(JPEG_MAX_DIMENSION);
}

}  // namespace

bool writeJpegFile(const Foundation::QvString& path, const unsigned char* pixels, uint64_t height, uint64_t width) {
  if (pixels == nullptr || !jpegSizeSupported(height, width)) return false;
  ReplacingFile file;
  if (!file.open(path.str())) return false;
  JpegErrorManager errors;
  jpeg_compress_struct cinfo;
  if (!compressRgb(&errors, &cinfo, attachFileDestination, file.stream(), pixels, JDIMENSION(height),
                   JDIMENSION(width))) {
    return false;
  }
  return file.commit();
}

void encodeJpegToMemory(const unsigned char* pixels, uint64_t height, uint64_t width, unsigned char*& outData,
                        uint64_t& outSize) {
  encodeJpegToMemory(pixels, height, width, kJpegQuality, outData, outSize);
}

void encodeJpegToMemory(const unsigned char* pixels, uint64_t height, uint64_t width, int quality,
                        unsigned char*& outData, uint64_t& outSize) {
  if (pixels == nullptr || !jpegSizeSupported(height, width)) return;
  if (quality < 1) quality = 1;
  if (quality > 100) quality = 100;
  MemoryDestination destination;
  JpegErrorManager errors;
  jpeg_compress_struct cinfo;
  if (!compressRgb(&errors, &cinfo, attachMemoryDestination, &destination, pixels, JDIMENSION(height),
                   JDIMENSION(width), quality)) {
    return;
  }
  auto* joined = new (std::nothrow) unsigned char[destination.total];
  if (joined == nullptr) return;
  size_t at = 0;
  for (MemoryBlock& block : destination.blocks) {
    std::memcpy(joined + at, block.data, block.used);
    at += block.used;
    delete[] block.data;
    block.data = nullptr;
  }
  outData = joined;
  outSize = destination.total;
}

bool writePngThumbnail(const Foundation::QvString& path, const unsigned char* pixels) {
  if (pixels == nullptr) return false;
  std::vector<uint8_t> bytes;
  if (!ImageIO::encodePng({kThumbnailSide, kThumbnailSide, 8, 4, 6}, pixels, bytes)) return false;
  return ImageIO::writeFileReplacing(path.str(), bytes);
}

}  // namespace Korveth::Nexmora::Data
