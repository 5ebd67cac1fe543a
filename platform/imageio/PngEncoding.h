#pragma once
// The PNG encoder and the whole-file writer of the image savers; they live
// with the other codecs in platform/io, shared with writePngThumbnail.
#include "platform/io/PngEncoding.h"
