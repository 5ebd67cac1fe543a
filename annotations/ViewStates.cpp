#include "annotations/ViewStates.h"

#include "annotations/AnnotationObjects.h"

namespace Korveth::Nexmora::Data {

ViewState* findViewStateById(const std::list<std::unique_ptr<ViewState>>& viewStates, const std::wstring& id) {
  for (const auto& view : viewStates)
    if (view != nullptr && view->getId() == id) return view.get();
  return nullptr;
}

std::unique_ptr<ViewState3D> AnnotationObjectBuilder::buildViewState3D(QvProjectStateBase&, const ViewStateRecord&) {
  return nullptr;
}
std::unique_ptr<ViewState25D> AnnotationObjectBuilder::buildViewState25D(QvProjectStateBase&,
                                                                         const ViewState25DRecord&) {
  return nullptr;
}

}  // namespace Korveth::Nexmora::Data
