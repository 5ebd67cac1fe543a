#pragma once
// The engine's scan records of a snapshot by identifier, built once per
// document so that matching every shot costs one lookup.
#include <map>
#include <string>
#include <unordered_map>

#include "platform/common/QvUUID.h"
#include "project/QvDataRepository.h"

namespace Korveth::Nexmora::Data {

// A scan record of the engine matches the shot's point-cloud identifier as
// an identifier when both texts are identifiers (any case, braces or not),
// otherwise as exact text. A text that parses never equals one that does not,
// so the two maps hold the first record of each key.
struct ScanRecordIndex {
  std::map<Foundation::QvUUID, const RepositoryScanRecord*> byId;
  std::unordered_map<std::wstring, const RepositoryScanRecord*> byText;

  explicit ScanRecordIndex(const RepositorySnapshotView* snapshot) {
    if (snapshot == nullptr) return;
    for (const RepositoryScanRecord& r : snapshot->scans) {
      Foundation::QvUUID id = Foundation::QvUUID::nil();
      if (Foundation::QvUUID::parse(r.id, id)) byId.try_emplace(id, &r);
      else byText.try_emplace(r.id, &r);
    }
  }
  const RepositoryScanRecord* find(const std::wstring& pcpid) const {
    Foundation::QvUUID id = Foundation::QvUUID::nil();
    if (Foundation::QvUUID::parse(pcpid, id)) {
      auto it = byId.find(id);
      return it != byId.end() ? it->second : nullptr;
    }
    auto it = byText.find(pcpid);
    return it != byText.end() ? it->second : nullptr;
  }
};

}  // namespace Korveth::Nexmora::Data
