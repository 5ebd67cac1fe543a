#pragma once
// PointRegionManager: the table of point regions (layers). Index 0 is the
// unassigned region, which every point belongs to until a layer cache says
// otherwise; user regions follow. RegionVisibility answers whether the points
// of one region index are shown.
#include <cstdint>
#include <vector>

#include "platform/common/QvUUID.h"

namespace Korveth::Nexmora::Engine {

using Foundation::QvUUID;

class PointRegionManager {
 public:
  struct Region {
    QvUUID layerId;
    bool visible = true;
    bool removed = false;
  };

  PointRegionManager();

  // Empties the table down to the unassigned region (visible).
  void clear();
  // Appends a user region; its index.
  uint16_t addRegion(const QvUUID& layerId, bool visible = true);
  uint16_t getUnassignedLayerIndex() const noexcept { return 0; }
  int getNumUserRegions() const noexcept { return static_cast<int>(regions_.size()) - 1; }
  size_t getRegionCount() const noexcept { return regions_.size(); }
  // The layer identifier of a region, the nil identifier for an unknown index.
  QvUUID getLayerIdByIndex(int index) const;
  // The index of a layer identifier, or -1.
  int getIndexByLayerId(const QvUUID& layerId) const;
  bool setRegionVisible(int index, bool visible);
  bool setRegionRemoved(int index, bool removed);
  bool isRegionVisible(int index) const noexcept;
  bool isRegionRemoved(int index) const noexcept;

 private:
  std::vector<Region> regions_;
};

struct RegionVisibility {
  // A region is visible when it is neither hidden nor removed; an index
  // outside the table counts as the unassigned region; without a manager
  // every region is visible.
  static bool isRegionVisible(int regionIndex, const PointRegionManager* manager) noexcept;
};

}  // namespace Korveth::Nexmora::Engine
