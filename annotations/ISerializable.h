#pragma once
// The common base of the project records read from the document: each record
// names the element it stands for by a key, set by whoever creates it.
#include <string>

namespace Korveth::Nexmora::Data {

class ISerializable {
 public:
  virtual std::string getKey() const = 0;
  virtual void setKey(std::string key) = 0;

 protected:
  // Records are value objects, copied member by member and destroyed through
  // their own destructors, never through this base.
  ISerializable() = default;
  ISerializable(const ISerializable&) = default;
  ISerializable& operator=(const ISerializable&) = default;
  ~ISerializable() = default;
};

// A record with its key: derive from this and add the content.
class KeyedRecord : public ISerializable {
 public:
  std::string getKey() const override { return key_; }
  void setKey(std::string key) override { key_ = std::move(key); }

 protected:
  KeyedRecord() = default;
  explicit KeyedRecord(std::string key) : key_(std::move(key)) {}
  KeyedRecord(const KeyedRecord&) = default;
  KeyedRecord& operator=(const KeyedRecord&) = default;
  ~KeyedRecord() = default;

 private:
  std::string key_;
};

}  // namespace Korveth::Nexmora::Data
