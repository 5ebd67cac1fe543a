#pragma once
// The project document: a document with a typed pointer to its root element.
#include "document/CxmlDocument.h"

class CqvpKorveth;

class CqvpDocument : public CxmlDocument {
 public:
  CqvpDocument() = default;
  ~CqvpDocument() override;

  // The same object as the root when the root is the project root element
  // "Korveth"; null when the document has no root or its root is another
  // element. Not owned (the root is). Set where the root is installed: by the
  // root element's reader factory and by the code that creates a new project
  // document; nothing else changes it.
  CqvpKorveth* typedRoot = nullptr;
};
