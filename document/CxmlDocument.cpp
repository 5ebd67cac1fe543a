/*
 * Installs a document's single root, makes its arena on demand, and destroys both.
 */
#include "document/CxmlDocument.h"

CxmlDocument::~CxmlDocument() {
  if (arena_ == nullptr) {
    delete root_;
    return;
  }
  {
    const CxmlArena::Teardown teardown(arena_);
    delete root_;
  }
  // Must follow the scope's end, which settles its count while this reference keeps the arena
  // alive.
  arena_->drop();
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
