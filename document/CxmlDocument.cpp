#include "document/CxmlDocument.h"

CxmlDocument::~CxmlDocument() {
  delete root_;
  if (arena_ != nullptr) arena_->drop();
}

CxmlArena* CxmlDocument::arena() noexcept {
  if (arena_ == nullptr) arena_ = CxmlArena::create();
  return arena_;
}

bool CxmlDocument::setRoot(CxmlElement* root) {
  if (root_ != nullptr || root == nullptr) return false;
  root_ = root;
  return true;
}
