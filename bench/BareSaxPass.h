// The anchor of the XML benchmarks: Xerces-C's SAX parser over a file, with a
// handler that does nothing. The library must have been initialised.
#pragma once

#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>

#include <chrono>
#include <string>

namespace qvbench {

// Seconds of one bare pass over the file named by `systemId`.
inline double bareSaxPass(const std::u16string& systemId) {
  const auto start = std::chrono::steady_clock::now();
  xercesc::HandlerBase handler;
  xercesc::SAXParser parser;
  parser.setDocumentHandler(&handler);
  parser.setErrorHandler(&handler);
  parser.parse(reinterpret_cast<const XMLCh*>(systemId.c_str()));
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace qvbench
