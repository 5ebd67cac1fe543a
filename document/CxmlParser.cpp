#include "document/CxmlParser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax/InputSource.hpp>
#include <xercesc/util/BinInputStream.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLExceptMsgs.hpp>

#include "document/CxmlUtf16.h"
#include "document/CxrsParser.h"
#include "platform/common/QvUtf8.h"

using namespace xercesc;

namespace {

const XMLCh* xml(const std::u16string& s) { return reinterpret_cast<const XMLCh*>(s.c_str()); }

// Reads the file through a POSIX descriptor opened with the UTF-8 path, so
// that any file name opens whatever the process locale is.
class FileStream : public BinInputStream {
 public:
  FileStream(int fd, bool& readFailed) : fd_(fd), readFailed_(readFailed) {}
  ~FileStream() override { ::close(fd_); }
  XMLFilePos curPos() const override { return position_; }
  XMLSize_t readBytes(XMLByte* const toFill, const XMLSize_t maxToRead) override {
    for (;;) {
      const ssize_t n = ::read(fd_, toFill, maxToRead);
      if (n >= 0) {
        position_ += static_cast<XMLFilePos>(n);
        return static_cast<XMLSize_t>(n);
      }
      if (errno == EINTR) continue;
      readFailed_ = true;  // the parse fails even if what was read is well-formed
      ThrowXML(XMLPlatformUtilsException, XMLExcepts::File_CouldNotReadFromFile);
    }
  }
  const XMLCh* getContentType() const override { return nullptr; }

 private:
  int fd_;
  bool& readFailed_;
  XMLFilePos position_ = 0;
};

class FileSource : public InputSource {
 public:
  FileSource(const std::string& utf8Path, const XMLCh* systemId, bool& readFailed)
      : path_(utf8Path), readFailed_(readFailed) {
    setSystemId(systemId);
  }
  BinInputStream* makeStream() const override {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;  // the library reports the file as not found
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      ::close(fd);
      return nullptr;
    }
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    return new (getMemoryManager()) FileStream(fd, readFailed_);
  }

 private:
  std::string path_;
  bool& readFailed_;
};

}  // namespace

CxmlParser::~CxmlParser() = default;

// The library must run before any of its objects (input sources) is made.
bool CxmlParser::startLibrary() {
  try {
    XercesLibraryHolder::initialize();
    return true;
  } catch (const XMLException& e) {
    exception(cxmlFromUtf16(e.getMessage()));
    status_ = CxmlParseStatus::LibraryException;
    return false;
  }
}

bool CxmlParser::run(const void* source, uint64_t inputBytes, CxmlDocument* document) {
  document_ = document;
  outOfMemory_ = false;
  // The tree (and the reader's recycled scratch) is carved from the
  // document's arena.
  CxmlArena::Scope scope(CxmlArena::blocksEnabled() ? document->arena() : nullptr);
  CxrsParser handler(*this);
  return handler.parse(*static_cast<const InputSource*>(source), inputBytes);
}

// The checks and the start of the library that every parse begins with.
bool CxmlParser::prepare(CxmlDocument* document) {
  if (document == nullptr) {
    status_ = CxmlParseStatus::NoDocument;
    return false;
  }
  return startLibrary();
}

bool CxmlParser::parse(std::wstring_view path, CxmlDocument* document) {
  if (!prepare(document)) return false;
  try {
    const std::u16string systemId = cxmlToUtf16(path);
    bool readFailed = false;
    const std::string utf8Path = Korveth::Nexmora::Foundation::toUtf8(path);
    struct stat st;
    const uint64_t size = ::stat(utf8Path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    FileSource source(utf8Path, xml(systemId), readFailed);
    const bool ok = run(&source, size, document);
    if (readFailed && ok) status_ = CxmlParseStatus::ParseError;
    return ok && !readFailed;
  } catch (const std::bad_alloc&) {
    status_ = CxmlParseStatus::OutOfMemory;
    return false;
  } catch (const OutOfMemoryException&) {  // the input source's copy of its name, made by the library
    status_ = CxmlParseStatus::OutOfMemory;
    return false;
  }
}

bool CxmlParser::parseMemory(std::string_view bytes, CxmlDocument* document, std::wstring_view systemId) {
  if (!prepare(document)) return false;
  try {
    const std::u16string id = cxmlToUtf16(systemId);
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(), xml(id), false);
    return run(&source, bytes.size(), document);
  } catch (const std::bad_alloc&) {
    status_ = CxmlParseStatus::OutOfMemory;
    return false;
  } catch (const OutOfMemoryException&) {  // the input source's copy of its name, made by the library
    status_ = CxmlParseStatus::OutOfMemory;
    return false;
  }
}

CxmlElement* CxmlParser::createElement(CxmlElement* element, CxmlElement* parent) {
  if (element == nullptr) return nullptr;
  if (parent != nullptr) {
    if (parent->addChild(element)) return element;
    noteOutOfMemory();
    return nullptr;
  }
  if (document_ == nullptr || !document_->setRoot(element)) return nullptr;
  return element;
}

void CxmlParser::warning(uint32_t, const std::wstring&) {}
void CxmlParser::error(uint32_t, const std::wstring&) {}
void CxmlParser::fatalError(uint32_t, const std::wstring&) {}
void CxmlParser::exception(const std::wstring&) {}
