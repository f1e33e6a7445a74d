/*
 * Reads and writes an INI-style text of named sections with key=value entries, where a value is
 * plain text, quoted text or hex data. Document::parse sorts each line into a header, an entry or
 * a raw line; what it can't read stays as a raw line, so serialize can write it back instead of
 * losing it. The read_ helpers and the encode_ helpers are two halves of one syntax: a new special
 * character or escape has to go into both. find, set and remove work on the parsed sections, treat
 * several sections of the same name as one and pass over raw lines.
 */
#include "iniformat.h"

#include <algorithm>
#include <cstddef>
#include <optional>

namespace kelmo::profile {
namespace {

// Must stay in lower case: starts_with_data_prefix folds only the input, so a capital here would
// never match.
constexpr std::string_view kDataPrefix = "hex:";
constexpr char kHexDigits[] = "0123456789abcdef";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_control(char c) {
  // Where char is signed, bytes from 0x80 up are negative and would pass as below 0x20; the cast
  // keeps UTF-8 text from counting as control characters.
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool starts_with_data_prefix(std::string_view s) {
  if (s.size() < kDataPrefix.size()) return false;
  for (size_t i = 0; i < kDataPrefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kDataPrefix[i]) return false;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted text at the start of s (s[0] is '"'); on success s is left
// behind the closing quote. Zero bytes are refused: texts are C strings.
std::optional<std::string> read_quoted(std::string_view& s) {
  std::string out;
  size_t i = 1;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return out;
    }
    if (c == '\\') {
      if (i + 1 >= s.size()) return std::nullopt;
      const char e = s[i + 1];
      switch (e) {
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'x': {
          // Both digits must lie inside s. With the step of 2 here and the common one below, \x1f
          // moves i by 4 and yields 1 * 16 + 15 = 31.
          if (i + 3 >= s.size()) return std::nullopt;
          const int hi = hex_value(s[i + 2]);
          const int lo = hex_value(s[i + 3]);
          if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
          out += static_cast<char>(hi * 16 + lo);
          i += 2;
          break;
        }
        default: return std::nullopt;
      }
      i += 2;
      continue;
    }
    if (is_control(c) && c != '\t') return std::nullopt;
    out += c;
    ++i;
  }
  // The text ran out before a closing quote.
  return std::nullopt;
}

// Blanks may stand anywhere, even between the two digits of a byte: "1 f 20" gives the bytes 0x1f
// and 0x20. An empty input gives empty data, not a failure.
std::optional<std::string> read_hex(std::string_view s) {
  std::string out;
  // The first digit of a pair while it waits for the second, -1 when none is waiting. One still
  // waiting at the end means an odd number of digits, which is refused.
  int high = -1;
  for (const char c : s) {
    if (is_blank(c)) continue;
    const int v = hex_value(c);
    if (v < 0) return std::nullopt;
    if (high < 0) {
      high = v;
    } else {
      out += static_cast<char>(high * 16 + v);
      high = -1;
    }
  }
  if (high >= 0) return std::nullopt;
  return out;
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (is_control(c)) {
          const auto u = static_cast<unsigned char>(c);
          out += "\\x";
          out += kHexDigits[u >> 4];
          out += kHexDigits[u & 15];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// True where a bare text would not read back the same: the reader trims outer blanks, takes a
// leading quote as the start of a quoted text and can't hold line breaks. An inner tab counts as a
// control character, so it is written as \t.
bool needs_quotes(std::string_view s) {
  if (!s.empty() && (is_blank(s.front()) || is_blank(s.back()) || s.front() == '"'))
    return true;
  return std::any_of(s.begin(), s.end(), is_control);
}

// A bare name ends at the first ']', so a name holding one is quoted, as is an empty one, which
// read_name refuses when bare.
std::string encode_app(std::string_view name) {
  if (name.empty() || needs_quotes(name) || name.find(']') != std::string_view::npos)
    return quote(name);
  return std::string(name);
}

// Besides '=', which would end the key early, a leading '[', ';' or '#' forces quotes, since parse
// picks the kind of line by its first character.
std::string encode_key(std::string_view name) {
  if (name.empty() || needs_quotes(name) || name.find('=') != std::string_view::npos ||
      name.front() == '[' || name.front() == ';' || name.front() == '#')
    return quote(name);
  return std::string(name);
}

std::string encode_value(const Entry& e) {
  if (e.kind == ValueKind::Data) {
    std::string out(kDataPrefix);
    out.reserve(kDataPrefix.size() + 2 * e.value.size());
    for (const char c : e.value) {
      const auto u = static_cast<unsigned char>(c);
      out += kHexDigits[u >> 4];
      out += kHexDigits[u & 15];
    }
    return out;
  }
  // Text that merely looks like data, such as HEX:12, is quoted so that it comes back as text.
  if (needs_quotes(e.value) || starts_with_data_prefix(e.value)) return quote(e.value);
  return e.value;
}

// A name in a header or before "=": quoted, or up to the stop character.
// Leaves s at the stop character.
std::optional<std::string> read_name(std::string_view& s, char stop) {
  s = trim(s);
  if (!s.empty() && s.front() == '"') {
    auto name = read_quoted(s);
    if (!name) return std::nullopt;
    s = trim(s);
    // Only blanks may stand between the closing quote and the stop character. Returning with s at
    // that character lets the callers use substr(1) without a check.
    if (s.empty() || s.front() != stop) return std::nullopt;
    return name;
  }
  const size_t end = s.find(stop);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view name = trim(s.substr(0, end));
  if (name.empty() || std::any_of(name.begin(), name.end(), is_control))
    return std::nullopt;
  s.remove_prefix(end);
  return std::string(name);
}

std::optional<std::string> read_header(std::string_view line) {
  line.remove_prefix(1);  // '['
  auto name = read_name(line, ']');
  if (!name) return std::nullopt;
  // Anything but blanks behind the ']' spoils the header: [a]b] is refused, not read as "a".
  if (!trim(line.substr(1)).empty()) return std::nullopt;
  return name;
}

std::optional<Entry> read_entry(std::string_view line) {
  Entry e;
  auto key = read_name(line, '=');
  if (!key) return std::nullopt;
  e.key = std::move(*key);
  std::string_view v = trim(line.substr(1));
  if (starts_with_data_prefix(v)) {
    auto data = read_hex(v.substr(kDataPrefix.size()));
    if (!data) return std::nullopt;
    e.kind = ValueKind::Data;
    e.value = std::move(*data);
    return e;
  }
  if (!v.empty() && v.front() == '"') {
    auto text = read_quoted(v);
    // read_quoted has moved v behind the closing quote, so text left over there refuses the whole
    // line and parse keeps it raw.
    if (!text || !trim(v).empty()) return std::nullopt;
    e.value = std::move(*text);
    return e;
  }
  // A bare value runs to the end of the line, so in a=b ; c the value is "b ; c". Inner tabs are
  // accepted here, though encode_value writes them back quoted.
  if (std::any_of(v.begin(), v.end(), [](char c) { return is_control(c) && c != '\t'; }))
    return std::nullopt;
  e.value = std::string(v);
  return e;
}

Entry raw_entry(std::string_view line) {
  Entry e;
  e.raw = true;
  e.line = std::string(line);
  return e;
}

}  // namespace

Document Document::parse(std::string_view text) {
  Document doc;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    doc.byte_order_mark_ = true;
    text.remove_prefix(3);
  }
  doc.sections_.emplace_back();  // the lines before the first header
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    // Lines kept as they are go back exactly as read, carriage returns included.
    const std::string_view as_read = text.substr(0, nl);
    std::string_view line = as_read;
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    const std::string_view t = trim(line);
    // Blank lines are dropped; serialize puts its own between sections.
    if (t.empty()) continue;
    Section* current = &doc.sections_.back();
    if (t.front() == ';' || t.front() == '#') {
      current->entries.push_back(raw_entry(as_read));
    } else if (t.front() == '[') {
      Section s;
      if (auto name = read_header(t)) {
        s.named = true;
        s.name = std::move(*name);
      } else {
        // An unreadable header still opens a section, without a name. The lines below it then stay
        // raw instead of joining the section above, where find or set could take them for its
        // entries.
        s.entries.push_back(raw_entry(as_read));
      }
      // May move the sections in memory, so current is not used after this and is fetched anew for
      // each line.
      doc.sections_.push_back(std::move(s));
    } else if (!current->named) {
      current->entries.push_back(raw_entry(as_read));
    } else if (auto e = read_entry(t)) {
      current->entries.push_back(std::move(*e));
    } else {
      current->entries.push_back(raw_entry(as_read));
    }
  }
  // Without this, an empty leading section would make serialize start with a stray blank line.
  if (doc.sections_.front().entries.empty()) doc.sections_.erase(doc.sections_.begin());
  return doc;
}

std::string Document::serialize() const {
  std::string out = byte_order_mark_ ? "\xEF\xBB\xBF" : "";
  for (const Section& s : sections_) {
    // True once something besides the byte order mark is written, so the blank line goes between
    // sections and not before the first.
    if (out.size() > (byte_order_mark_ ? 3u : 0u)) out += '\n';
    if (s.named) {
      out += '[';
      out += encode_app(s.name);
      out += "]\n";
    }
    for (const Entry& e : s.entries) {
      if (e.raw) {
        out += e.line;
      } else {
        out += encode_key(e.key);
        out += '=';
        out += encode_value(e);
      }
      out += '\n';
    }
  }
  return out;
}

// The first match in file order wins, and names are compared exactly, case included. The pointer
// leads into the document's own entries, so set or remove can leave it dangling.
const Entry* Document::find(std::string_view app, std::string_view key) const {
  for (const Section& s : sections_) {
    if (!s.named || s.name != app) continue;
    for (const Entry& e : s.entries)
      if (!e.raw && e.key == key) return &e;
  }
  return nullptr;
}

// Overwrites the first copy of the key in place, so the entry keeps its position, and deletes
// later copies in all sections of that name. A new key goes to the end of the first such section,
// or of a new one at the end of the document.
void Document::set(std::string_view app, std::string_view key, ValueKind kind,
                   std::string value) {
  Section* home = nullptr;
  Entry* target = nullptr;
  for (Section& s : sections_) {
    if (!s.named || s.name != app) continue;
    if (!home) home = &s;
    // Later copies of the key would come to light once this one is deleted.
    auto& es = s.entries;
    for (size_t i = 0; i < es.size();) {
      if (es[i].raw || es[i].key != key) {
        ++i;
      } else if (!target) {
        target = &es[i++];
      } else {
        // Erasing moves only the entries behind target, which lies at a lower index or in an
        // earlier section, so the pointer stays valid. i is not advanced, as the next entry has
        // slid into its place.
        es.erase(es.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  if (!target) {
    if (!home) {
      Section s;
      s.named = true;
      s.name = std::string(app);
      sections_.push_back(std::move(s));
      home = &sections_.back();
    }
    Entry e;
    e.key = std::string(key);
    home->entries.push_back(std::move(e));
    target = &home->entries.back();
  }
  target->kind = kind;
  target->value = std::move(value);
}

bool Document::remove(std::string_view app, std::string_view key) {
  bool removed = false;
  for (Section& s : sections_) {
    if (!s.named || s.name != app) continue;
    removed |= std::erase_if(s.entries, [&](const Entry& e) {
                 return !e.raw && e.key == key;
               }) > 0;
  }
  // Sections of this name left without entries go too, but one that still holds a comment or other
  // raw line stays. If the key was not found, nothing changes, not even an already empty section.
  if (removed) {
    std::erase_if(sections_, [&](const Section& s) {
      return s.named && s.name == app && s.entries.empty();
    });
  }
  return removed;
}

}  // namespace kelmo::profile
