#pragma once
// Placeholder: the measurement and annotation records and their readers are
// being written; the information manager only needs the list type.
namespace Korveth::Nexmora::Data {

struct MeasurementLists {};

}  // namespace Korveth::Nexmora::Data
