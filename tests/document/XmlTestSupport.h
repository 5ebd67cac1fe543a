/*
 * Gives the tests a parser that logs its reports, ways to turn trees into text and back, a
 * comparison of two trees, and a runner that starts work on a thread with little stack. The text
 * helpers fix the number precision on the stream before a formatter is built on it, so results
 * from different tests can be compared as strings. The tree comparison keeps its own list of
 * pending pairs instead of recursing, and so also works on very deep trees. Everything is inline
 * or a class, so several test sources can include it.
 */
#pragma once
// Helpers shared by the XML framework tests: recording parser, writing to a
// string, structural tree comparison.
#include <gtest/gtest.h>

#include <pthread.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "document/CxmlDocument.h"
#include "document/CxmlFormatter.h"
#include "document/CxmlParser.h"
#include "platform/common/QvUtf8.h"

namespace xmltest {

using Korveth::Nexmora::Foundation::fromUtf8;
using Korveth::Nexmora::Foundation::toUtf8;

inline std::filesystem::path corpusDir() {
  return std::filesystem::path(QV_SOURCE_DIR) / "tests" / "document" / "data" / "corpus";
}

// Takes the path's narrow form as UTF-8, which suits platforms whose file names are stored that
// way.
inline std::wstring widePath(const std::filesystem::path& p) { return fromUtf8(p.string()); }

// A parser that keeps every report of the parser library.
struct RecordingParser : CxmlParser {
  struct Report {
    std::string kind;
    uint32_t line;
    std::wstring message;
  };
  // Kept in order of arrival and never cleared here, so a parser used for several documents
  // collects the reports of all of them.
  std::vector<Report> reports;
  void warning(uint32_t line, const std::wstring& m) override { reports.push_back({"warning", line, m}); }
  void error(uint32_t line, const std::wstring& m) override { reports.push_back({"error", line, m}); }
  void fatalError(uint32_t line, const std::wstring& m) override { reports.push_back({"fatal", line, m}); }
  // Exceptions come without a position, so the line is recorded as 0.
  void exception(const std::wstring& m) override { reports.push_back({"exception", 0, m}); }
  size_t count(const std::string& kind) const {
    size_t n = 0;
    // The comparison gives true or false, which adds 1 or 0.
    for (const Report& r : reports) n += r.kind == kind;
    return n;
  }
};

// Runs work on a thread with a small stack (256 KiB), where per-level
// recursion over a deep tree would overflow.
inline void runOnSmallStack(const std::function<void()>& work) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t thread;
  // Without captures the lambda converts to the plain function pointer that pthread_create wants.
  // The work therefore travels through the void pointer; its const is cast away for the trip and
  // put back inside.
  auto body = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, body, const_cast<std::function<void()>*>(&work)), 0);
  // Waiting here also keeps work alive: it is passed by address, and the caller's function object
  // may be gone once this function returns.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

// The document as the project writer writes it (15 significant digits).
inline std::string write(const CxmlDocument& document, bool* ok = nullptr) {
  std::ostringstream out;
  out.precision(15);
  CxmlFormatter formatter(out);
  const bool written = formatter.formatDocument(document);
  // Callers that do not care about the outcome leave ok null and get whatever text was written.
  if (ok != nullptr) *ok = written;
  return out.str();
}

inline std::string writeElement(const CxmlElement& element) {
  CxmlDocument document;
  std::ostringstream out;
  out.precision(15);
  CxmlFormatter formatter(out);
  formatter.writeElement(element);
  formatter.flush();
  return out.str();
}

inline bool parse(const std::string& text, CxmlDocument& document) {
  CxmlParser parser;
  return parser.parseMemory(text, &document);
}

// Structural comparison: names, attributes in order, texts, children in order.
inline ::testing::AssertionResult sameTree(const CxmlElement* a, const CxmlElement* b) {
  // Pairs still to be compared. With a list on the heap, a chain of many thousand levels uses no
  // more stack than a flat tree.
  std::vector<std::pair<const CxmlElement*, const CxmlElement*>> work{{a, b}};
  while (!work.empty()) {
    // Copies the pair before it is popped; a reference into the vector would dangle after the next
    // line.
    auto [x, y] = work.back();
    work.pop_back();
    if ((x == nullptr) != (y == nullptr)) return ::testing::AssertionFailure() << "one element is missing";
    // Both are null here, since the line above has dealt with one missing. Two empty documents
    // thus count as equal.
    if (x == nullptr) continue;
    const std::string where = "<" + toUtf8(x->getName()) + ">";
    if (x->getName() != y->getName())
      return ::testing::AssertionFailure() << "name " << where << " vs <" << toUtf8(y->getName()) << ">";
    if (x->getText() != y->getText())
      return ::testing::AssertionFailure()
             << where << " text [" << toUtf8(x->getText()) << "] vs [" << toUtf8(y->getText()) << "]";
    if (x->getAttributeCount() != y->getAttributeCount())
      return ::testing::AssertionFailure()
             << where << " attribute count " << x->getAttributeCount() << " vs " << y->getAttributeCount();
    for (int i = 0; i < x->getAttributeCount(); ++i) {
      const CxmlAttribute* p = x->getAttribute(i);
      const CxmlAttribute* q = y->getAttribute(i);
      if (p->getName() != q->getName() || p->getValue() != q->getValue())
        return ::testing::AssertionFailure()
               << where << " attribute " << i << " " << toUtf8(p->getName()) << "=[" << toUtf8(p->getValue()) << "] vs "
               << toUtf8(q->getName()) << "=[" << toUtf8(q->getValue()) << "]";
    }
    if (x->getChildCount() != y->getChildCount())
      return ::testing::AssertionFailure()
             << where << " child count " << x->getChildCount() << " vs " << y->getChildCount();
    // Pushed last to first, so that the first child is popped next and the difference reported is
    // the first in document order. The counts were found equal above, so index i is valid in both
    // elements.
    for (int i = x->getChildCount() - 1; i >= 0; --i) work.emplace_back(x->getChild(i), y->getChild(i));
  }
  return ::testing::AssertionSuccess();
}

}  // namespace xmltest
