#include "annotations/AnnotationData.h"

#include "document/CqvpElements.h"

namespace Korveth::Nexmora::Data {

void writeAnnotationInfo(const AnnotationData&, CqvpAnnotationInfo*) {}
void readAnnotationData(AnnotationData&, const CqvpAnnotationInfo*) {}
void writeAttachedProject(const AttachedProject&, CqvpAttachedProject*) {}

}  // namespace Korveth::Nexmora::Data
