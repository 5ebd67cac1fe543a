// The element-value encodings as the record readers and writers use them on
// elements: the octree cells of "OctreeInfo" and the column order of
// "GlobalTransform".
#include <gtest/gtest.h>

#include "annotations/GlobalTransformValues.h"
#include "platform/filter/OctreeSelectionCodec.h"
#include "tests/document/SchemaShotsSupport.h"

using namespace Korveth::Nexmora::Data;

using schematest::readDocument;
using schematest::writeElement;

// The first half decodes text produced outside this code base, so an error shared by the reader
// and the writer cannot cancel out. The second half goes from codes to element to XML text and
// back.
TEST(DocumentValues, OctreeInfoCodesRoundTripThroughTheDocument) {
  // Python: base64(zlib.compress(struct.pack('<3I', 7, 4096, 123456)))
  auto document = readDocument("<OctreeInfo MaxDepth=\"10\" ElementNumber=\"3\" Data=\"eJxjZwACAQYGh0eMDAAEeAE7\"/>");
  // The cast pointer refers to the document's root, so the document has to stay in scope while it
  // is read.
  const auto* info = dynamic_cast<const CqvpOctreeInfo*>(document->getRoot());
  ASSERT_NE(info, nullptr);
  std::vector<uint32_t> codes;
  ASSERT_EQ(readOctreeInfoCodes(*info, codes), QvStatusCode::Ok);
  EXPECT_EQ(codes, (std::vector<uint32_t>{7, 4096, 123456}));

  CqvpOctreeInfo written;
  // 0xFFFFFFFF is the largest 32-bit code and would show a sign or width error on the way.
  const std::vector<uint32_t> mine{1, 2, 3, 0xFFFFFFFFu};
  ASSERT_EQ(writeOctreeInfoCodes(mine, written), QvStatusCode::Ok);
  // The test never sets the count; the writer derives it from the four codes.
  EXPECT_EQ(written.ElementNumber, 4u);
  auto again = readDocument(writeElement(written));
  const auto* back = dynamic_cast<const CqvpOctreeInfo*>(again->getRoot());
  ASSERT_NE(back, nullptr);
  // The vector still holds the three earlier codes, so equality with the new four shows that
  // reading replaces the contents and does not append.
  ASSERT_EQ(readOctreeInfoCodes(*back, codes), QvStatusCode::Ok);
  EXPECT_EQ(codes, mine);

  // A declared count that the data does not hold is refused.
  CqvpOctreeInfo wrong;
  wrong.Data = back->Data;
  wrong.ElementNumber = 5;
  EXPECT_EQ(readOctreeInfoCodes(wrong, codes), QvStatusCode::Mismatch);
}

TEST(DocumentValues, GlobalTransformNumbersAreColumnMajor) {
  // The attributes are out of order and incomplete, so values must be placed by name and not by
  // position in the text.
  auto document = readDocument("<GlobalTransform m21=\"3\" m12=\"2\" m11=\"1\" m44=\"16\" m34=\"15\"/>");
  const auto* element = dynamic_cast<const CqvpGlobalTransform*>(document->getRoot());
  ASSERT_NE(element, nullptr);
  // Element m(row, column) lands at (column - 1) * 4 + (row - 1): m34 goes to 3 * 4 + 2 = 14.
  const std::array<double, 16> values = globalTransformColumnMajor(*element);
  EXPECT_EQ(values[0], 1.0);    // m11
  EXPECT_EQ(values[1], 3.0);    // m21: row 2, column 1
  EXPECT_EQ(values[4], 2.0);    // m12: row 1, column 2
  EXPECT_EQ(values[14], 15.0);  // m34
  EXPECT_EQ(values[15], 16.0);
  // Index 2 is m31, which the text leaves out, so it reads as zero.
  EXPECT_EQ(values[2], 0.0);

  CqvpGlobalTransform built;
  std::array<double, 16> columnMajor{};
  for (int k = 0; k < 16; ++k) columnMajor[k] = k + 1;
  setGlobalTransformColumnMajor(built, columnMajor);
  // Index 1 holds 2 and has to come out as m21; a row-major writer would put it in m12.
  EXPECT_EQ(
      writeElement(built),
      "<GlobalTransform m11=\"1\" m21=\"2\" m31=\"3\" m41=\"4\" m12=\"5\" m22=\"6\" m32=\"7\" m42=\"8\" m13=\"9\" "
      "m23=\"10\" m33=\"11\" m43=\"12\" m14=\"13\" m24=\"14\" m34=\"15\" m44=\"16\"/>\n");
  EXPECT_EQ(globalTransformColumnMajor(built), columnMajor);
}
