#pragma once
// Shared by the schema tests of measurements, selections and view states: the
// golden annotations document (read once per test) and small helpers to read a
// fragment under a given parent and write elements back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "tests/document/SchemaShotsSupport.h"

namespace annotationtest {

using schematest::childAs;
using schematest::readDocument;
using schematest::writeDocument;
using schematest::writeElement;

inline std::filesystem::path dataDir() { return std::filesystem::path(QV_SOURCE_DIR) / "tests/document/data"; }

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The golden document, read fresh for each test.
class GoldenAnnotations : public ::testing::Test {
 protected:
  void SetUp() override {
    input_ = readFile(dataDir() / "golden_annotations.xml");
    document_ = readDocument(input_);
    ASSERT_NE(document_->typedRoot, nullptr);
    root_ = document_->typedRoot;
  }

  std::string input_;
  std::unique_ptr<CqvpDocument> document_;
  CqvpKorveth* root_ = nullptr;
};

// "<Korveth>" + fragment + "</Korveth>" read as a document.
inline std::unique_ptr<CqvpDocument> readUnderRoot(std::string_view fragment) {
  return readDocument("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Korveth>" + std::string(fragment) + "</Korveth>");
}

// The root's first child, written alone ("" when it is omitted).
inline std::string rewriteFirst(std::string_view fragment) {
  auto document = readUnderRoot(fragment);
  const CxmlElement* root = document->getRoot();
  if (root == nullptr || root->getChildCount() == 0) {
    ADD_FAILURE() << "nothing read from " << fragment;
    return {};
  }
  return writeElement(*root->getChild(0));
}

using schematest::RewriteCase;

template <size_t N>
void expectRewrites(const RewriteCase (&cases)[N]) {
  for (const RewriteCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(schematest::rewrite(c), c.expected);
  }
}

}  // namespace annotationtest
