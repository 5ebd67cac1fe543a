#pragma once
// The engine writers' way of filling a document element's single slots that
// have no builder: a new child appended to the parent (which owns it) and
// placed in the slot while that is empty.
#include "document/CxmlElement.h"

namespace Korveth::Nexmora::Engine {

// Null when memory runs out (nothing is appended then).
template <class T>
T* addSlotElement(CxmlElement& parent, T*& slot) {
  auto* child = new T();
  if (child == nullptr) return nullptr;
  if (!parent.addChild(child)) {
    delete child;
    return nullptr;
  }
  if (slot == nullptr) slot = child;
  return child;
}

}  // namespace Korveth::Nexmora::Engine
