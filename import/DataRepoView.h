#pragma once
// The repository view: a flat snapshot of a data repository's groups and
// shots with the transforms an import needs, and the project overview image
// of a region of the project (the image that overview maps are made from).
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/common/QvBox.h"
#include "platform/common/QvImageT.h"
#include "platform/common/QvString.h"
#include "platform/common/QvTransform.h"
#include "platform/common/QvUUID.h"

namespace Korveth::Nexmora::Data {
class QvDataRepository;
class QvProjectData;
}  // namespace Korveth::Nexmora::Data

namespace Korveth::Nexmora::ImportExport {

// One shot of a view. A grouped shot carries what its node in the group
// holds; an ungrouped shot has the identity transform and no registration.
struct RepoShotEntry {
  Foundation::QvUUID id = Foundation::QvUUID::nil();
  // 1 when the node is finely aligned (registration level 5 or more).
  uint8_t registered = 0;
  // 1 for a structured (laser) shot.
  uint8_t structureFlag = 0;
  // Scan to group (within its top-level group); for the view's grouped
  // shots, further into the survey frame when the survey alignment is valid.
  Foundation::QvTransform transform;
  Foundation::QvString pcpIdentifier;
  // The service identifiers of a laser shot's scan and header (empty else).
  Foundation::QvString serviceShotId;
  Foundation::QvString serviceHeaderId;
  // The node's registration results.
  double quality = 0.0;
  double overlap = 0.0;
  double orthonormality = 0.0;
  uint32_t status = 0;  // 0 OK, 1 quality warning, 2 could not compute
  double adjustmentResidual = 0.0;
  uint8_t bundleAdjusted = 0;
};

class RepoGroup {
 public:
  // A top-level group with its shots, depth first through its subgroups.
  struct GroupImpl {
    Foundation::QvUUID id = Foundation::QvUUID::nil();
    Foundation::QvString name;
    // Transforms are scan to group, never into the survey frame.
    std::vector<RepoShotEntry> shots;
  };
};

class DataRepoView {
 public:
  struct ViewImpl {
    // One per top-level group, in the repository's order.
    std::vector<std::shared_ptr<RepoGroup::GroupImpl>> groups;
    // The shots of all groups, group after group.
    std::vector<RepoShotEntry> groupedShots;
    // The laser shots, then the unstructured shots, that no group holds.
    std::vector<RepoShotEntry> ungroupedShots;
    // Not filled by buildRepositoryView.
    std::vector<RepoShotEntry> otherShots;
    // The repository's map records, in list order.
    std::vector<Foundation::QvUUID> mapIds;
  };
};

// The view of a repository. Groups are walked without recursion, so any
// depth of nesting is safe. The survey alignment is computed anew (which
// refreshes the repository's survey statistics); its own validity flag
// decides whether the grouped shots are carried into the survey frame.
std::shared_ptr<DataRepoView::ViewImpl> buildRepositoryView(Data::QvDataRepository& repository);

using OverviewDepthImage = Foundation::QvImageT<Foundation::QvGrayT<unsigned short>>;

// The largest side of a project overview image.
inline constexpr uint32_t kOverviewImageMaxSide = 5000;

// The size of the overview image of `bounds` (x by y): with nx and ny the
// extents in steps of 0.02 (rounded up, at least 1), the longer side is 3000
// pixels when both counts are at most 3000, else 5000, and the shorter one is
// in proportion (rounded up). False, with 0 x 0, for an empty, inverted or
// non-finite box.
bool overviewImageSize(const Foundation::QvBox& bounds, uint32_t& width, uint32_t& height);

// Renders the project over `bounds` into an RGBA image and a 16-bit depth
// image (65535 where nothing was drawn), both of the size above; both are
// left empty (0 x 0) when the box gives no size. Returns the bounds.
Foundation::QvBox renderProjectOverviewImage(Data::QvProjectData& state, const Foundation::QvBox& bounds,
                                             Foundation::QvImage& image, OverviewDepthImage& depth);

}  // namespace Korveth::Nexmora::ImportExport
