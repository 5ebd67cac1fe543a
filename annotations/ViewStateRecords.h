#pragma once
// Placeholder: the view-state and navigator records and their readers are
// being written; the information manager only needs the record types.
namespace Korveth::Nexmora::Data {

struct ViewStateRecord {};
struct ViewState25DRecord {};
struct ProjectNavigatorRecord {};

}  // namespace Korveth::Nexmora::Data
