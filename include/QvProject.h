#pragma once
// QvProject: the host's handle on one open project. A host gets one from
// QvProject::loadFromFile (or, around a state that already exists, from
// QvProjectConnector), always in a QvSharedPtr; the project lives until the
// last handle is released, and releasing it destroys the project's scan
// handles and, when no one else holds them, its state and repository.
//
// Copies of a handle share one project record, freed with the last copy.
// A project opened read-only (file access 0) refuses every edit: 1008, or
// false, nil or an empty handle where the operation answers those. Calls on
// one project come from one host thread at a time.
#include <cstdint>

#include "IQvPointBatchIterator.h"
#include "IQvPointIterator.h"
#include "KvthQvExport.h"
#include "platform/common/QvBox.h"
#include "platform/common/QvBuffer.h"
#include "platform/common/QvSharedPtr.h"
#include "platform/common/QvString.h"
#include "platform/common/QvTransform.h"
#include "platform/common/QvUUID.h"
#include "platform/common/QvVector4T.h"
#include "QvPointIteratorSettings.h"
#include "QvScan.h"
#include "QvSpatialFilter.h"
#include "QvTypes.h"

namespace Korveth::Nexmora::Data {

class QvProjectConnector;
class QvProjectData;
class QvDataRepository;

class KVTHQV_API QvProject {
 public:
  class Impl;

  // Progress of the deletion of points from structured scans: a message and
  // the share done, 0 to 1.
  using ProgressCallback = void (*)(const Foundation::QvString& message, float progress);

  // Opens a project package (".qvp"; a scan file opens through
  // QvScan::loadFile and is refused here with 103). `code` is 100 for every load that gives a usable project
  // (getProjectLoadCode then tells the detail: 108, 1001, 100003 ...); 101 for a missing file or a read-only file
  // opened read-write; 105 when memory ran out; otherwise the load's own code. The handle is empty unless the code is
  // 100, or 100101 for a document older than 1.0.0 (a handle without project state then).
  static Foundation::QvSharedPtr<QvProject> loadFromFile(const Foundation::QvString& path, const QvFileAccess& access,
                                                         const QvProjectUserEdits& userEdits, Foundation::QvCode& code);

  // Shares the other handle's project record.
  QvProject(const QvProject& other);
  QvProject& operator=(const QvProject& other);
  virtual ~QvProject();

  // ---- identity ----
  // The detailed outcome of the load (100 when nothing was noteworthy).
  Foundation::QvCode getProjectLoadCode() const;
  Foundation::QvUUID getProjectIdentifier() const;
  // The project file's name without extension; "Untitled" without one.
  Foundation::QvString getProjectName() const;

  // ---- units and coordinate system ----
  // The project's unit type: what its save writes, read from its document at
  // load; another project's load, edit or save does not change it. Loading a
  // project, or setting its unit type, also makes that unit type the
  // process-wide one that display texts of lengths follow. Without a project
  // state both answer and set the process-wide unit type. Setting it marks
  // the project changed; 1008 on a read-only handle.
  QvUnitType getUnitType() const;
  Foundation::QvCode setUnitType(const QvUnitType& unitType);
  bool getCoordinateSystem(Foundation::QvString& coordinateSystem) const;
  // 1008 read-only, -1 (QV_ERROR) without project state, else the engine's code.
  Foundation::QvCode setCoordinateSystem(const Foundation::QvString& coordinateSystem);

  // ---- points, boxes and scans ----
  uint64_t getNumberOfPoints() const;
  uint64_t getNumberOfPointsEstimate(const QvPointIteratorSettings& settings) const;
  Foundation::QvBox getBoundingBox() const;
  Foundation::QvBox getVisibleBoundingBox() const;
  int getNumberOfScans() const;
  // Empty for an index below 0 or not below the number of scans.
  Foundation::QvSharedPtr<QvScan> getScanAt(int index) const;
  // -1 when no scan has that identifier text.
  int getIndexOfScan(const Foundation::QvString& scanId) const;
  Foundation::QvSharedPtr<QvScan> getScanById(const Foundation::QvString& scanId) const;
  int getNumberOfStructuredScans() const;
  // The names of the scans the document lists and the load did not find.
  Foundation::QvBuffer<Foundation::QvString> getMissingScans() const;

  // ---- transforms ----
  bool getUCSTransform(Foundation::QvTransform& transform) const;
  bool setUCSTransform(const Foundation::QvTransform& transform);
  bool getProjectToSurveyPointsTransform(Foundation::QvTransform& transform) const;
  bool setProjectToSurveyPointsTransform(const Foundation::QvTransform& transform);

  // ---- edits of the scan list ----
  Foundation::QvCode removeScan(const Foundation::QvString& scanId);

  // ---- point iterators ----
  // They do not keep the project alive: once its last handle is released they
  // stand at their end (see IQvPointIterator).
  Foundation::QvSharedPtr<IQvPointIterator> createPointIterator(const QvPointIteratorSettings& settings);
  Foundation::QvSharedPtr<IQvPointBatchIterator> createPointBatchIterator(const QvPointIteratorSettings& settings);

  // ---- memory limit of the point engine ----
  void setSystemMemoryLimitInMB(uint64_t megabytes);
  uint64_t getSystemMemoryLimitInMB() const;

  // ---- folders beside a project file ----
  // 103 for an empty path, 1009 when the folder is missing, 100 otherwise;
  // `folder` is written in both of the last two cases.
  static Foundation::QvCode getSupportFolder(const Foundation::QvString& projectPath, Foundation::QvString& folder);
  static Foundation::QvCode getCacheFolder(const Foundation::QvString& projectPath, Foundation::QvString& folder);

  // ---- temporary spatial filters (never saved) ----
  Foundation::QvUUID addTemporarySpatialFilter(const Foundation::QvSharedPtr<QvSpatialFilter>& filter);
  Foundation::QvCode removeTemporarySpatialFilter(const Foundation::QvUUID& filterId);
  Foundation::QvBuffer<Foundation::QvUUID> getTemporarySpatialFilters(
      Foundation::QvBuffer<Foundation::QvSharedPtr<QvSpatialFilter>>& filters) const;
  Foundation::QvCode removeAllTemporarySpatialFilters();

  // ---- user edits ----
  void clearUserEdits();
  // Rewrites every scan file without its deleted points. False for a
  // read-only project, or when a rewrite failed (that scan's file stays).
  bool permanentlyDeletePoints();
  Foundation::QvCode deletePointsFromStructuredScan(bool flag, const Foundation::QvVector4T<unsigned char>& color,
                                                    ProgressCallback progress);

  // ---- clips ----
  // The new clip's identifier, nil when no clip was added.
  Foundation::QvUUID addClip(const Foundation::QvSharedPtr<QvSpatialFilter>& filter, bool flag);
  // The same, with the reason in `code`: 100 added; 103 for no filter or a
  // filter the clips cannot take (a sphere, a degenerate shape); 1008
  // read-only; 101 without project state or active limit box; 105 when
  // memory ran out.
  Foundation::QvUUID addClip(const Foundation::QvSharedPtr<QvSpatialFilter>& filter, bool flag,
                             Foundation::QvCode& code);
  Foundation::QvCode removeClip(const Foundation::QvUUID& clipId);
  Foundation::QvCode removeLastClip();
  Foundation::QvCode removeAllClips();

  // ---- files ----
  // Copies every scan file (and its raster cache) into the project's Support
  // folder, points the project at the copies and saves.
  Foundation::QvCode copyScansToProjectFolder();
  // Writes a colour map of the box (the project's box when it is empty) to
  // `basePath` + ".png"; sizeA and sizeB bound its longer side.
  Foundation::QvCode createMap(const Foundation::QvString& basePath, const Foundation::QvBox& box, uint64_t sizeA,
                               uint64_t sizeB);

  // ---- saving ----
  // 1008 read-only; 101 without project state or repository; 100 without
  // writing when nothing changed since the load or last save; 100 when saved,
  // -1 (QV_SAVE_FAILED) when the save failed, 105 when memory ran out (the
  // package on disk is then as it was).
  Foundation::QvCode save();

  // The project record (for the library's own objects).
  Impl* getImpl() const noexcept { return impl_; }

 private:
  friend class QvProjectConnector;

  // An empty project: load code 100, read-only, no state.
  QvProject();
  // A handle without a record, for a move to fill.
  struct Unregistered {};
  explicit QvProject(Unregistered) noexcept : impl_(nullptr) {}

  // The body of addClip, on the project's record; `code` as addClip gives it
  // (but for 1008 and 105).
  static Foundation::QvUUID addClipImpl(Impl& impl, const Foundation::QvSharedPtr<QvSpatialFilter>& filter, bool flag,
                                        Foundation::QvCode& code);

  // Leaves the shared record (freeing it with the last handle).
  void releaseRecord() noexcept;

  Impl* impl_;
};

}  // namespace Korveth::Nexmora::Data
