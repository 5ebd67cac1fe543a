#pragma once
// QvPixelIndex: a pixel of a range image, {column, row}. It lies in an image
// of rows x columns pixels when column < columns and row < rows; a pixel
// number p stands for row p / columns, column p mod columns.
#include <cstdint>

namespace Korveth::Nexmora::Data {

struct QvPixelIndex {
  uint64_t column = 0;
  uint64_t row = 0;
  bool operator==(const QvPixelIndex&) const = default;
};

}  // namespace Korveth::Nexmora::Data
