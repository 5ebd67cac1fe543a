#pragma once
// A document: an optional DTD name, the single root element it owns, and the
// arena its reader builds the tree in (see CxmlArena).
#include <string>
#include <string_view>

#include "document/CxmlElement.h"

class CxmlDocument : public QvHookAllocated {
 public:
  CxmlDocument() = default;
  // Destroys the root and so the whole tree; the arena goes with it, or with
  // the last element taken out of the tree, whichever goes last.
  virtual ~CxmlDocument();

  CxmlDocument(const CxmlDocument&) = delete;
  CxmlDocument& operator=(const CxmlDocument&) = delete;

  CxmlElement* getRoot() const noexcept { return root_; }
  // Installs the root and takes ownership. When the document already has a
  // root (or root is null) it returns false and changes nothing: the caller
  // keeps the refused element.
  bool setRoot(CxmlElement* root);

  // When not empty the writer emits a document type line naming this DTD.
  const std::wstring& getDtdName() const noexcept { return dtdName_; }
  void setDtdName(std::wstring_view name) { dtdName_.assign(name); }

  // The arena a reader makes current while it builds this document's tree;
  // made on first use, null when memory runs out (the tree then comes from
  // the allocation hooks piece by piece).
  CxmlArena* arena() noexcept;

 private:
  std::wstring dtdName_;
  CxmlElement* root_ = nullptr;
  CxmlArena* arena_ = nullptr;
};
