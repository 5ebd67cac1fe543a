#pragma once
// The normalising passes over the project document's XML text, run after a
// package is unpacked and before it is packed. Both read the file with tinyxml2,
// copy the colour and camera vector attributes between their lower-case and
// upper-case spellings, and print the document again: one element per line, one
// tab per depth level, CR LF line ends, every " -- " replaced by " ; ".
// A streaming pass gives the same bytes without building the tree; the tree is
// built only for the documents it leaves alone (see streamNormalizedProjectXml).
#include <string>

namespace Korveth::Nexmora::Data {

// Load pass: "r", "g", "b" of each scan's "Color" and "x", "y", "z" of each view
// camera's "Eye", "Center" and "Up" are copied to their upper-case names. Returns
// tinyxml2's load result (0 when the file was rewritten); on a load error the file
// stays untouched. A failed rewrite returns -1.
int normalizeProjectXmlForLoad(const std::wstring& path);

// Results of normalizeProjectXmlForLoad that callers tell apart: rewritten;
// not rewritten because the elements nest deeper than tinyxml2 follows (the
// file is kept as it is and still parses); the rewrite failed.
inline constexpr int kNormalizedForLoad = 0;
inline constexpr int kNormalizerDepthExceeded = 18;
inline constexpr int kNormalizerWriteFailed = -1;

// Save pass: the upper-case values are copied to the lower-case names (0 when
// missing or not a number). A file that does not load stays untouched and the
// pass succeeds; the result is false only when the rewrite could not be written
// completely, in which case the file must not be packed.
bool normalizeProjectXmlForSave(const std::wstring& path);

// The streaming pass over a document held in memory (the bytes of the file):
// true with the bytes the load pass (`save` false) or the save pass writes in
// `out`, the same bytes the tree pass gives. False when the text holds what the
// streaming pass leaves to the tree pass: text the tree reader rejects,
// a document type or other "<!" markup, a second declaration, NUL or 0xFF bytes,
// character references other than plain ones of valid characters, a document
// whose only root is missing or not alone, or elements nested deeper than 90.
bool streamNormalizedProjectXml(const std::string& text, bool save, std::string& out);

}  // namespace Korveth::Nexmora::Data
