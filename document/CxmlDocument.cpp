#include "document/CxmlDocument.h"

CxmlDocument::~CxmlDocument() { delete root_; }

bool CxmlDocument::setRoot(CxmlElement* root) {
  if (root_ != nullptr || root == nullptr) return false;
  root_ = root;
  return true;
}
