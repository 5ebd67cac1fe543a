#pragma once
// Builders the repository tests share.
#include <array>
#include <cstdint>
#include <string>

#include "platform/common/QvUUID.h"
#include "platform/data/QvShot.h"
#include "project/QvDataRepository.h"

namespace repotest {

using namespace Korveth::Nexmora::Data;
using namespace Korveth::Nexmora::Foundation;

// A readable fixed identifier: bytes all zero but the last two.
inline QvUUID id(int n, int family = 0) {
  std::array<uint8_t, 16> bytes{};
  bytes[14] = uint8_t(family);
  bytes[15] = uint8_t(n);
  return QvUUID(bytes);
}

inline QvLaserShot* laser(int n, const std::wstring& path = L"/scans/s.qvs") {
  return new QvLaserShot(id(n), QvString(id(n, 9).toLegacyString()), QvString(path),
                         QvString(L"scan " + std::to_wstring(n)));
}
inline QvUnstructuredShot* unstructured(int n, const std::wstring& path = L"/scans/u.qvs") {
  return new QvUnstructuredShot(id(n), QvString(id(n, 9).toLegacyString()), QvString(path),
                                QvString(L"cloud " + std::to_wstring(n)));
}

inline QvTransform shift(double x, double y, double z) { return QvTransform(QvRotationMatrix(), {x, y, z}); }

}  // namespace repotest
