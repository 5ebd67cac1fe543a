#include "platform/io/PngEncoding.h"

#include <csetjmp>
#include <cstdio>
#include <vector>

#include <png.h>

#include "platform/filesystem/QvReplacingFile.h"

namespace Korveth::Nexmora::ImageIO {

namespace {

struct PngState {
  std::vector<uint8_t>* out = nullptr;
  bool failed = false;
};

// Errors jump back to the setjmp of runEncoder; they never unwind through
// libpng as C++ exceptions and never print.
void onError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// A warning lets libpng finish its call, but fails the encoding.
void onWarning(png_structp png, png_const_charp) { static_cast<PngState*>(png_get_error_ptr(png))->failed = true; }

void onWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* state = static_cast<PngState*>(png_get_io_ptr(png));
  try {
    state->out->insert(state->out->end(), data, data + length);
  } catch (...) {
    state->failed = true;
    png_longjmp(png, 1);
  }
}
void onFlush(png_structp) {}

// Holds no object with a destructor, because libpng errors longjmp out.
// `expanded` (room for one RGBA row) is given for RGB rows, each of which is
// widened into it with an opaque alpha before libpng takes it.
bool runEncoder(png_structp png, png_infop info, const PngLayout& layout, png_bytep* rows, png_bytep expanded,
                PngState* state) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_write_fn(png, state, onWrite, onFlush);
  png_set_IHDR(png, info, layout.width, layout.height, layout.bitDepth,
               layout.channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, layout.compressionLevel);
  if (!layout.adaptiveFilters) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_write_info(png, info);
  // PNG stores 16-bit samples big-endian; the rows hold them little-endian.
  if (layout.bitDepth == 16) png_set_swap(png);
  if (expanded == nullptr) {
    png_write_image(png, rows);
  } else {
    for (uint32_t y = 0; y < layout.height; ++y) {
      const png_bytep rgb = rows[y];
      for (uint32_t x = 0; x < layout.width; ++x) {
        expanded[4 * x] = rgb[3 * x];
        expanded[4 * x + 1] = rgb[3 * x + 1];
        expanded[4 * x + 2] = rgb[3 * x + 2];
        expanded[4 * x + 3] = 0xff;
      }
      png_write_row(png, expanded);
    }
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

bool encodePng(const PngLayout& layout, const void* pixels, std::vector<uint8_t>& out) {
  out.clear();
  if (pixels == nullptr || layout.width == 0 || layout.height == 0 || layout.width > PNG_USER_WIDTH_MAX ||
      layout.height > PNG_USER_HEIGHT_MAX || (layout.bitDepth != 8 && layout.bitDepth != 16) ||
      (layout.channels != 1 && layout.channels != 3 && layout.channels != 4) ||
      (layout.channels == 3 && layout.bitDepth != 8) || layout.compressionLevel < 0 || layout.compressionLevel > 9)
    return false;
  std::vector<png_bytep> rows;
  std::vector<uint8_t> expanded;
  try {
    rows.resize(layout.height);
    if (layout.channels == 3) expanded.resize(size_t(layout.width) * 4);
  } catch (...) {
    return false;
  }
  const size_t stride = size_t(layout.width) * layout.channels * (layout.bitDepth / 8);
  for (uint32_t y = 0; y < layout.height; ++y)
    rows[y] = const_cast<png_bytep>(static_cast<const uint8_t*>(pixels) + stride * y);

  // Stored (level 0) data is as large as the rows plus a few bytes per row
  // and per 64 KiB block: reserving it spares the copies of a growing buffer.
  if (layout.compressionLevel == 0) {
    const size_t raw =
        (size_t(layout.width) * (layout.channels == 3 ? 4 : layout.channels) * (layout.bitDepth / 8) + 1) *
        layout.height;
    try {
      out.reserve(raw + raw / 8192 + 1024);
    } catch (...) {
      return false;
    }
  }
  PngState state;
  state.out = &out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, onError, onWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  const bool encoded = runEncoder(png, info, layout, rows.data(), expanded.empty() ? nullptr : expanded.data(), &state);
  png_destroy_write_struct(&png, &info);
  if (!encoded || state.failed) {
    out.clear();
    return false;
  }
  return true;
}

bool writeFileReplacing(const std::wstring& path, const std::vector<uint8_t>& bytes) {
  return Foundation::replaceFileContent(path, bytes.data(), bytes.size());
}

}  // namespace Korveth::Nexmora::ImageIO
