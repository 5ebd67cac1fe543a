#pragma once
// IQvUserDataSource: a source of points read one at a time (a point file, a
// host's reader). `open` prepares it, each `readNextPoint` moves to the next
// point, and the getters answer for the point last read; they do nothing
// before a successful `open`.
//
// A source may also be split for parallel reading: `getReadRanges` gives up
// to `maxRanges` ranges of its own units (points, bytes, ...) that cover the
// whole source in order, and `openRange` a fresh, already opened source that
// reads exactly the points of one range. The points of the ranges, read one
// after another, are the points of the whole source, in its order. A source
// that cannot be split answers no ranges.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/common/QvScanMetaData.h"

namespace Korveth::Nexmora::Foundation {

class IQvUserDataSource {
 public:
  struct ReadRange {
    uint64_t begin = 0;
    uint64_t end = 0;
    bool operator==(const ReadRange&) const = default;
  };

  IQvUserDataSource() = default;
  IQvUserDataSource(const IQvUserDataSource&) = delete;
  IQvUserDataSource& operator=(const IQvUserDataSource&) = delete;
  virtual ~IQvUserDataSource() = default;

  // The number of points the source announces (0 when it cannot tell); only
  // a guide for progress, never a promise.
  virtual uint64_t getNumPoints() const = 0;
  // Share of the source read, 0.0 to 1.0 (always finite).
  virtual double getProgress() const = 0;
  virtual void getStatusText(std::wstring& text) const = 0;
  virtual bool open() = 0;
  virtual bool close() = 0;
  virtual bool readNextPoint() = 0;
  virtual void getPosition(double& x, double& y, double& z) const = 0;
  virtual void getColor(uint8_t& r, uint8_t& g, uint8_t& b) const = 0;
  virtual void getIntensity(float& intensity) const = 0;
  // No normals and segment 0 unless a source says otherwise; getNormal
  // answers whether it gave one.
  virtual bool getNormal(float& nx, float& ny, float& nz) const {
    nx = 0.0f;
    ny = 0.0f;
    nz = 1.0f;
    return false;
  }
  virtual void getSegmentId(uint16_t& segment) const { segment = 0; }
  virtual void getClassification(uint8_t& classification) const = 0;
  virtual void getTimestamp(double& timestamp) const = 0;
  virtual const QvScanMetaData* getScanMetaData() const = 0;
  // EPSG codes of the horizontal coordinate system (0xFFFFFFFF: none) and
  // of the linear unit (9001, the metre, unless the source says otherwise).
  virtual uint32_t getCoordinateSystemCode() const { return 0xFFFFFFFFu; }
  virtual uint32_t getLinearUnitCode() const { return 9001u; }
  // The coordinate system the import reads the source in; a source may
  // derive its unit scale from it.
  virtual void setCoordinateSystem(const std::wstring& /*text*/) {}

  virtual std::vector<ReadRange> getReadRanges(unsigned /*maxRanges*/) const { return {}; }
  virtual std::unique_ptr<IQvUserDataSource> openRange(const ReadRange& /*range*/) const { return nullptr; }

  // Points skipped because they could not be read as points (lines of a
  // text file that hold no number, for instance).
  virtual uint64_t getSkippedRecordCount() const { return 0; }

  // 0 after success, 1 after a failed open, 2 after a read that failed (the
  // points read so far are not all the source's points).
  int getErrorCode() const noexcept { return errorCode_; }

 protected:
  int errorCode_ = 0;
};

}  // namespace Korveth::Nexmora::Foundation
