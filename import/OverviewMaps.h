#pragma once
// The overview-map step of an import's completion: every map record and
// every group of the repository gets an overview map image, and every
// grouped shot its prepared artifacts.
#include <cstddef>
#include <functional>
#include <string>

#include "import/DataRepoView.h"
#include "platform/common/QvString.h"

namespace Korveth::Nexmora::Data {
class QvDataRepository;
class QvProjectData;
}  // namespace Korveth::Nexmora::Data

namespace Korveth::Nexmora::ImportExport {

// Called with the fraction of the elements done and a message; may be empty.
using OverviewMapProgress = std::function<void(float fraction, const Foundation::QvString& message)>;

// Builds the repository's view, then: each map record without an image that
// does not load gets the project overview image over its bounds (a box
// that gives no image stores nothing; an identifier without a record
// renders nothing); each grouped shot prepares its artifacts; each group
// whose map has no image and does not load gets its group overview map.
// After "Analyzing repository..." at 0, each element that was not skipped
// reports k / N with "Cache element k of N complete.", N counting every map
// identifier, grouped shot and group of the view.
void buildOverviewMaps(Data::QvDataRepository& repository, Data::QvProjectData& state,
                       const OverviewMapProgress& progress);
// The same steps over a view of the repository made before.
void buildOverviewMaps(Data::QvDataRepository& repository, Data::QvProjectData& state,
                       const DataRepoView::ViewImpl& view, const OverviewMapProgress& progress);

// The overview map of a group of a view: a blank standard map (kind 0, 50 x
// 50 metres, 0.04 metres a pixel, 50 metres deep) centred at the first
// shot's position (the origin for a group without shots), combined with the
// overview map of each laser shot that has one, placed by its transform;
// stored as the group's overview map. Nothing for a group the repository
// does not hold.
void buildGroupOverviewMap(Data::QvDataRepository& repository, const RepoGroup::GroupImpl& group);

// Removes the overview-map marker files of `folder`: every file directly in
// it whose extension is exactly ".dt". Returns how many were removed.
size_t removeOverviewDataFiles(const std::wstring& folder);

}  // namespace Korveth::Nexmora::ImportExport
