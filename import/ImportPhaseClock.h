#pragma once
// The moments at which the phases of the last project import began and
// ended, stamped by the importer, its run loop and the conversion pipeline,
// so that a benchmark can tell where an import's time goes. A stamp is one
// clock read and one atomic store, a few per import and one per converted
// scan; nothing of it reaches the host.
//
// One import runs in the process at a time; a new import clears the stamps
// of the last.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace Korveth::Nexmora::ImportExport {

// Seconds of the phases of one import; 0 for a phase that did not happen.
struct ImportPhaseTimes {
  double preparation = 0;              // from the call until the conversion starts (both threads)
  double hostPreparation = 0;          // of that, on the caller's thread until the worker starts
  double conversion = 0;               // the converter's run, from its start to its return
  double previews = 0;                 // previews rendered and converted scans added to the engine project, in all
  double previewsAfterConversion = 0;  // of that, after the converter had returned
  double afterConversion = 0;          // from the converter's return until the run loop is done
  double save = 0;                     // the save of the imported project
  double total = 0;                    // from the call until the completion is about to be delivered
};

class ImportPhaseClock {
 public:
  enum Stamp : uint32_t {
    IMPORT_START,
    WORKER_START,
    CONVERSION_START,
    CONVERTER_END,
    RUN_LOOP_END,
    SAVE_START,
    SAVE_END,
    COMPLETION,
    STAMP_COUNT
  };

  // Clears the stamps; the import starts now.
  static void startImport();
  static void stamp(Stamp which);
  // Adds the time since `since` to the previews (and, once the converter
  // has returned, to those after it).
  static void addPreview(std::chrono::steady_clock::time_point since);
  // The phases of the last import.
  static ImportPhaseTimes last();
};

}  // namespace Korveth::Nexmora::ImportExport
