// The profile file's contents in memory, and their text form (see prfcalls.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelmo::profile {

enum class ValueKind { Text, Data };

struct Entry {
  bool raw = false;  // a comment or an unreadable line, written back as it was
  std::string line;  // when raw
  std::string key;
  ValueKind kind = ValueKind::Text;
  std::string value;  // text without its terminator, or the data bytes
};

struct Section {
  // Unnamed: the lines before the first header, or a damaged header and the
  // lines below it; their entries are all raw.
  bool named = false;
  std::string name;
  std::vector<Entry> entries;
};

class Document {
 public:
  static Document parse(std::string_view text);
  std::string serialize() const;

  const Entry* find(std::string_view app, std::string_view key) const;
  void set(std::string_view app, std::string_view key, ValueKind kind,
           std::string value);
  // False when there was no such key.
  bool remove(std::string_view app, std::string_view key);

  const std::vector<Section>& sections() const { return sections_; }

 private:
  std::vector<Section> sections_;
  bool byte_order_mark_ = false;
};

}  // namespace kelmo::profile
