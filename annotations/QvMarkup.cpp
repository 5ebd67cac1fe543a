#include "annotations/QvMarkup.h"

#include "annotations/AnnotationObjects.h"

namespace Korveth::Nexmora::Data {

std::unique_ptr<QvMarkup> AnnotationObjectBuilder::buildMarkup(QvProjectStateBase&, const MarkupRecord&) {
  return nullptr;
}

}  // namespace Korveth::Nexmora::Data
