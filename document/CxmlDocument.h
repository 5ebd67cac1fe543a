#pragma once
// A document: an optional DTD name and the single root element it owns.
#include <string>
#include <string_view>

#include "document/CxmlElement.h"

class CxmlDocument : public QvHookAllocated {
 public:
  CxmlDocument() = default;
  // Destroys the root and so the whole tree.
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

 private:
  std::wstring dtdName_;
  CxmlElement* root_ = nullptr;
};
