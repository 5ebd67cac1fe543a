#pragma once
// The cell data of an octree selection as the project document stores it: the
// "Data" text of an "OctreeInfo" element is the standard base64 text (RFC 4648
// alphabet, "=" padding) of one zlib stream (RFC 1950) whose content is the
// Morton codes of the selected cells, each an unsigned 32-bit little-endian
// integer, and "ElementNumber" says how many codes there are.
//
// The document is untrusted input. Decoding never allocates from the declared
// count: the output grows only as the stream really produces codes, a stream
// that would produce more than declared (or more than the caller's limit) is
// stopped at that point, and every zlib stream is ended on every path. Nothing
// here throws or writes a message.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common/QvStatus.h"
#include "platform/io/Base64.h"

class CqvpOctreeInfo;

namespace Korveth::Nexmora::Data {

// Outcomes: Ok; InvalidEncoding (a character outside the base64 alphabet,
// misplaced padding or a cut group); Corrupt (not one complete zlib stream:
// bad header, corrupt data, checksum, cut short); Mismatch (the stream holds
// a different number of codes than declared); TooLarge (the declared count
// exceeds the caller's limit); OutOfMemory.
using OctreeDataStatus = Foundation::QvStatus;
using Foundation::QvStatusCode;

// The default bound on the codes one selection may hold: 2^26 codes (256 MiB of
// codes), far above what an interactive selection produces.
inline constexpr uint64_t kMaxOctreeSelectionCodes = uint64_t{1} << 26;

// Decodes `data` into `codes` (replacing its content). `elementNumber` is the
// declared count. On success `codes` holds exactly `elementNumber` codes in
// stream order. On Mismatch it holds the whole codes the stream did carry
// (at most `elementNumber`), so a caller may still look at them; on every other
// failure it is empty.
//
// ASCII white space in the text (which XML attribute normalisation may leave)
// is skipped; any other character outside the base64 alphabet is refused.
// Padding is optional at the end of the text; input bytes after the end of the
// zlib stream are ignored, as a one-shot inflate ignores them. An empty text
// with a count of 0 is an empty selection.
OctreeDataStatus decodeOctreeSelectionData(std::wstring_view data, uint32_t elementNumber, std::vector<uint32_t>& codes,
                                           uint64_t maxCodes = kMaxOctreeSelectionCodes);

// Encodes `codes` as the "Data" text (little-endian, zlib at the default level,
// padded base64); the "ElementNumber" to write beside it is codes.size().
// Fails with TooLarge for more than 2^32 - 1 codes and OutOfMemory when zlib or
// the buffers cannot be set up; `data` is then empty.
OctreeDataStatus encodeOctreeSelectionData(std::span<const uint32_t> codes, std::wstring& data);

// The codes of an "OctreeInfo" element: its "Data" decoded against its
// "ElementNumber", with the rules and results of decodeOctreeSelectionData.
OctreeDataStatus readOctreeInfoCodes(const CqvpOctreeInfo& info, std::vector<uint32_t>& codes,
                                     uint64_t maxCodes = kMaxOctreeSelectionCodes);

// Stores `codes` into an "OctreeInfo" element: "Data" and "ElementNumber". On
// failure the element is left unchanged.
OctreeDataStatus writeOctreeInfoCodes(std::span<const uint32_t> codes, CqvpOctreeInfo& info);

// The base64 text is read by decodeBase64Strict and written by encodeBase64
// (platform/io/Base64.h).

}  // namespace Korveth::Nexmora::Data
