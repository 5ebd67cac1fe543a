#pragma once
// The typed root of a small document read in a reader test.
#include <gtest/gtest.h>

#include <memory>

#include "tests/document/SchemaShotsSupport.h"

namespace annotationtest {

template <class T>
const T* rootAs(const std::unique_ptr<CqvpDocument>& document) {
  const T* typed = dynamic_cast<const T*>(document->getRoot());
  EXPECT_NE(typed, nullptr) << "root is not the expected element";
  return typed;
}

}  // namespace annotationtest
