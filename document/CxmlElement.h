#pragma once
// The generic layer of the project document tree: an element with its name,
// its generic attributes (in document order), its generic child list (the list
// the writer walks) and its character data. Every element class of the
// project document derives from CxmlElement.
//
// Elements and attributes are heap objects of the library and allocate through
// CxmlArena: while their document is read, from the document's blocks, else
// from the allocation hooks. `new CxmlElement(...)` yields null when memory
// runs out, so callers test the result.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "document/CxmlArena.h"
#include "document/CxmlName.h"
#include "geometry/GeometryHooks.h"

class CxmlFormatter;
class CxrsParser;

// One generic attribute: a name and its unescaped value.
class CxmlAttribute : public CxmlArenaAllocated {
 public:
  CxmlAttribute(std::wstring_view name, std::wstring_view value);

  const std::wstring& getName() const noexcept { return name_.get(); }
  const std::wstring& getValue() const noexcept { return value_; }

 private:
  friend class CxrsParser;  // the reader refills recycled attributes in place
  CxmlName name_;
  std::wstring value_;
};

class CxmlElement : public CxmlArenaAllocated {
 public:
  // Copies the name; no attributes, no children, no text.
  explicit CxmlElement(std::wstring_view name);
  // Destroys every attribute and every child (each through its virtual
  // destructor). Descendants are destroyed without recursion, so a tree of any
  // depth can be destroyed on a small stack.
  virtual ~CxmlElement();

  CxmlElement(const CxmlElement&) = delete;
  CxmlElement& operator=(const CxmlElement&) = delete;

  const std::wstring& getName() const noexcept { return name_.get(); }

  // Generic attributes. getAttribute throws std::out_of_range("invalid vector
  // subscript") for an index outside 0..count-1.
  int getAttributeCount() const noexcept {
    return extras_ == nullptr ? 0 : static_cast<int>(extras_->attributes.size());
  }
  CxmlAttribute* getAttribute(int index) const;
  // Appends a new attribute from copies of name and value and returns it;
  // null (and nothing appended) when memory runs out.
  CxmlAttribute* addAttribute(std::wstring_view name, std::wstring_view value);
  CxmlAttribute* addAttributeCopy(const CxmlAttribute& attribute);

  // Generic children. getChild has the bounds rule of getAttribute.
  int getChildCount() const noexcept { return static_cast<int>(children_.size()); }
  CxmlElement* getChild(int index) const;
  // Appends the child and takes ownership; a null child is ignored. Returns
  // false when the child was not appended (null, or no memory for the list);
  // the caller then still owns it, as with CxmlDocument::setRoot.
  bool addChild(CxmlElement* child);
  // Takes the child at index out of the generic child list and gives it to
  // the caller, who then owns it (it may be appended anywhere, in this or
  // another document, or deleted; it outlives its document if need be).
  // Null, and nothing changed, for an index outside 0..count-1. The typed
  // slots of an element class are not told: take only children that no slot
  // of this element names.
  CxmlElement* takeChild(int index) noexcept;
  // The generic child list in order (read-only view).
  std::span<CxmlElement* const> getChildren() const noexcept { return {children_.data(), children_.size()}; }

  // Character data as held (already folded when it came through appendText).
  const std::wstring& getText() const noexcept { return extras_ == nullptr ? noText() : extras_->text; }
  // Replaces the text as given, without folding (for code that builds trees).
  // Throws std::bad_alloc when memory runs out.
  void setText(std::wstring_view text);

  // True makes the writer drop the element with its whole subtree.
  virtual bool isDefault() const;
  // Writes the typed attributes of an element class through the formatter's
  // attribute writers; the base writes nothing.
  virtual void writeAttributes(CxmlFormatter& formatter) const;
  // True when the text is not empty.
  virtual bool hasText() const;
  // Writes the text through CxmlFormatter::writeRawText.
  virtual void writeText(CxmlFormatter& formatter) const;
  // Folds the white space of the chunk and appends the result to the text:
  // leading white space (space, tab, line feed) is dropped, every run becomes
  // one separator, a space while fewer than 80 characters stand since the last
  // line break of this chunk, else a line feed. Carriage return is ordinary.
  virtual void appendText(std::wstring_view chunk);

  // The folding of appendText, on its own: appends fold(chunk) to out.
  static void foldWhiteSpace(std::wstring_view chunk, std::wstring& out);

 private:
  friend class CxrsParser;  // the reader recycles its scratch element

  using AttributeList = std::vector<CxmlAttribute*, CxmlArenaAllocator<CxmlAttribute*>>;
  using ChildList = std::vector<CxmlElement*, CxmlArenaAllocator<CxmlElement*>>;
  // Attributes and text, made on first use: most elements of an element
  // class have neither, and a small element keeps the tree small.
  struct Extras : CxmlArenaAllocated {
    AttributeList attributes;
    std::wstring text;
  };
  static const std::wstring& noText() noexcept;
  // Deletes the childless elements of the list and puts the others on the
  // destructor's work list; empties the list.
  static void stackChildren(ChildList& children, CxmlElement*& pending) noexcept;
  Extras* extras();  // made when missing; null when memory runs out

  CxmlName name_;
  ChildList children_;
  Extras* extras_ = nullptr;
  // Link of the destructor's work list (descendants awaiting destruction).
  CxmlElement* nextToDestroy_ = nullptr;
};

// A deep copy of the element and its subtree, made of generic elements: the
// same names, texts and children in order, and every attribute as a generic
// attribute, the typed attributes of element classes first (as their
// writeAttributes writes them) and then the generic ones. Doubles are taken
// with 17 significant digits, so the copy reads back to the same values.
// Children that the writer would omit (isDefault) are left out, so writing the
// copy gives the bytes writing the source gives. Works without recursion;
// null, with nothing left allocated, when memory runs out.
CxmlElement* cxmlDeepCopy(const CxmlElement& source);
