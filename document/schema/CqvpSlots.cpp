/*
 * Puts typed elements into the document tree and fills them from the attributes of the parsed
 * generic element. Placement passes ownership to the document or the parent, or destroys the
 * element. Attribute reading matches names against the caller's field table and lets the matching
 * field convert the text.
 */
#include "document/schema/CqvpSlots.h"

#include "document/CxmlDocument.h"
#include "document/CxmlTranscoder.h"

bool cqvpPlace(CxmlParser& parser, CxmlElement* typed, CxmlElement* parent) {
  if (parent == nullptr) {
    CxmlDocument* document = parser.getDocument();
    // A refused root returns false without marking the parse out of memory; that mark is kept for
    // a child list that could not grow.
    if (document == nullptr || !document->setRoot(typed)) {
      delete typed;
      return false;
    }
    return true;
  }
  if (!parent->addChild(typed)) {  // out of memory: the parse must fail, not drop it
    delete typed;
    parser.noteOutOfMemory();
    return false;
  }
  return true;
}

void CqvpField::read(const std::wstring& text) const {
  // The constructor overload chose kind_ from the pointer's type, so each cast restores the type
  // that was erased to void*. Enum comes from the one overload that also sets enumValue_.
  switch (kind_) {
    case Kind::Text: *static_cast<std::wstring*>(field_) = text; return;
    case Kind::ArenaText: static_cast<CxmlText*>(field_)->assign(text.data(), text.size()); return;
    case Kind::Double: *static_cast<double*>(field_) = CxmlTranscoder::toDouble(text); return;
    case Kind::Int:
      *static_cast<std::int32_t*>(field_) = static_cast<std::int32_t>(CxmlTranscoder::toInt(text));
      return;
    case Kind::Unsigned: *static_cast<std::uint32_t*>(field_) = CxmlTranscoder::toUnsigned(text); return;
    case Kind::Bool: *static_cast<bool*>(field_) = CxmlTranscoder::toBool(text); return;
    case Kind::Enum: *static_cast<std::uint32_t*>(field_) = enumValue_(text); return;
  }
}

void cqvpReadAttributes(CxmlParser& parser, const CxmlElement& element, CxmlElement& typed,
                        std::initializer_list<CqvpField> fields) {
  const int count = element.getAttributeCount();
  for (int i = 0; i < count; ++i) {
    const CxmlAttribute& attribute = *element.getAttribute(i);
    const std::wstring& name = attribute.getName();
    const CqvpField* field = nullptr;
    for (const CqvpField& f : fields) {
      if (f.names(name)) {
        field = &f;
        break;
      }
    }
    if (field != nullptr) {
      field->read(attribute.getValue());
    } else if (typed.addAttributeCopy(attribute) == nullptr) {
      parser.noteOutOfMemory();  // the parse fails
    }
  }
}
