#pragma once
// The project navigator: the user's arrangement of view states, regions and
// scans into named groups.
#include <list>
#include <memory>

#include "annotations/ViewStates.h"

class CqvpStates;
class CqvpProjectNavigator;
class CqvpScans;

namespace Korveth::Nexmora::Data {

// The project navigator: up to three trees (view states, regions, scans).
class NavigatorTrees {
 public:
  virtual ~NavigatorTrees() = default;
  virtual bool hasStateTree() const = 0;
  virtual bool hasRegionTree() const = 0;
  virtual bool hasScanTree() const = 0;
  virtual bool isScanTreeIsolated() const = 0;
  // Appends the view-state entries (and groups) to "States".
  virtual void writeStateTree(CqvpStates* element, const std::list<std::unique_ptr<ViewState>>& viewStates) const = 0;
  // Appends "DefaultRegion" and "Regions" to "ProjectNavigator".
  virtual void writeRegionTree(CqvpProjectNavigator* element) const = 0;
  // Appends the scan entries (and groups) to "Scans".
  virtual void writeScanTree(CqvpScans* element) const = 0;

 protected:
  NavigatorTrees() = default;
};

void writeNavigatorStateTree(const NavigatorTrees& trees, CqvpStates* element,
                             const std::list<std::unique_ptr<ViewState>>& viewStates);
void writeNavigatorRegionTree(const NavigatorTrees& trees, CqvpProjectNavigator* element);
void writeNavigatorScanTree(const NavigatorTrees& trees, CqvpScans* element);

}  // namespace Korveth::Nexmora::Data
