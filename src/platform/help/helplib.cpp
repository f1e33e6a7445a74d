/*
 * Turns help source text into panels of paragraphs and links, and builds a sorted index from the
 * result. parse_library walks the text once, keeping the current panel and whether a paragraph is
 * open, and hands each text line to parse_spans. The spans that come back are merged into the open
 * paragraph, so plain text runs on across line ends while links stay separate. Bad input is
 * dropped or kept as plain text, with no error reported.
 */
#include "helplib.h"

#include <algorithm>
#include <set>

namespace help {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (is_blank(s.front()) || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (is_blank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The rest of the line after a directive word, or false when the line is not
// that directive (".panels" is text, not ".panel").
bool directive(std::string_view line, std::string_view word, std::string_view* rest) {
  // substr clamps to the line's length, so a line shorter than the word just compares unequal.
  if (line.substr(0, word.size()) != word) return false;
  std::string_view after = line.substr(word.size());
  if (!after.empty() && !is_blank(after.front())) return false;
  *rest = trim(after);
  return true;
}

// Leading decimal number of s (1 to max); false when there is none or it is out
// of range. *used receives the count of digits.
bool leading_number(std::string_view s, unsigned max, unsigned* value, size_t* used) {
  size_t i = 0;
  unsigned long n = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    n = n * 10 + static_cast<unsigned>(s[i] - '0');
    // Checking after each digit keeps n small, so a long run of digits cannot overflow it. With
    // max 65534, "70000" fails on its fifth digit.
    if (n > max) return false;
    ++i;
  }
  // Zero is refused because link 0 marks plain text in a Span. Leading zeros are accepted: "007"
  // gives 7 with three digits used.
  if (i == 0 || n == 0) return false;
  *value = static_cast<unsigned>(n);
  *used = i;
  return true;
}

void append_text(std::vector<Span>* spans, std::string_view text) {
  if (text.empty()) return;
  if (!spans->empty() && spans->back().link == 0) {
    spans->back().text.append(text);
  } else {
    spans->push_back(Span{std::string(text), 0});
  }
}

}  // namespace

// The result points into panels, so it is good only until that vector changes; null when no panel
// has the number.
const Panel* Library::find(unsigned number) const {
  for (const Panel& p : panels) {
    if (p.number == number) return &p;
  }
  return nullptr;
}

std::vector<Span> parse_spans(std::string_view line) {
  std::vector<Span> spans;
  size_t plainStart = 0;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] != '{') {
      ++i;
      continue;
    }
    // "{<number> <text>}": digits, one blank, then text up to "}" without "{".
    unsigned panel = 0;
    size_t digits = 0;
    std::string_view rest = line.substr(i + 1);
    if (leading_number(rest, kMaxPanel, &panel, &digits) && digits < rest.size() && rest[digits] == ' ') {
      // Stopping at either brace lets an inner link win: in "{5 a {6 b}" the first "{" stays text
      // and the scan goes on to find the link to 6.
      size_t close = rest.find_first_of("{}", digits + 1);
      if (close != std::string_view::npos && rest[close] == '}') {
        std::string_view shown = trim(rest.substr(digits + 1, close - digits - 1));
        if (!shown.empty()) {
          append_text(&spans, line.substr(plainStart, i - plainStart));
          spans.push_back(Span{std::string(shown), panel});
          // close counts from the character after "{". For "{12 Go}" at i = 0, close is 5 and i
          // becomes 7, just past the "}".
          i += 1 + close + 1;
          plainStart = i;
          continue;
        }
      }
    }
    ++i;
  }
  append_text(&spans, line.substr(plainStart));
  return spans;
}

Library parse_library(std::string_view text) {
  Library lib;
  std::set<unsigned> seen;
  Panel* panel = nullptr;  // the panel whose text is being read
  bool skipping = false;   // inside a panel whose header was unusable
  bool paragraphOpen = false;
  bool titleAllowed = true;

  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    if (!line.empty() && line.front() == '#') continue;
    std::string_view rest;
    if (directive(line, ".panel", &rest)) {
      titleAllowed = false;
      paragraphOpen = false;
      unsigned number = 0;
      size_t digits = 0;
      // The insert comes last so that only a usable number is recorded; "5x" does not reserve 5
      // for a later panel.
      if (leading_number(rest, kMaxPanel, &number, &digits) &&
          (digits == rest.size() || is_blank(rest[digits])) && seen.insert(number).second) {
        lib.panels.push_back(Panel{});
        // push_back may move the panels, so the pointer is taken again after each one.
        panel = &lib.panels.back();
        panel->number = number;
        panel->title = std::string(trim(rest.substr(digits)));
        skipping = false;
      } else {
        panel = nullptr;
        skipping = true;
      }
      continue;
    }
    if (directive(line, ".title", &rest)) {
      if (titleAllowed) lib.title = std::string(rest);
      continue;
    }
    if (!panel || skipping) continue;
    if (directive(line, ".index", &rest)) {
      if (!rest.empty()) panel->index.emplace_back(rest);
      continue;
    }
    std::string_view body = trim(line);
    if (body.empty()) {
      paragraphOpen = false;
      continue;
    }
    if (!paragraphOpen) {
      panel->paragraphs.push_back(Paragraph{});
      paragraphOpen = true;
    } else {
      // After a link this blank becomes a plain span of its own, which following text then
      // extends.
      append_text(&panel->paragraphs.back().spans, " ");
    }
    for (Span& s : parse_spans(body)) {
      if (s.link == 0) {
        append_text(&panel->paragraphs.back().spans, s.text);
      } else {
        panel->paragraphs.back().spans.push_back(std::move(s));
      }
    }
  }
  return lib;
}

std::vector<std::pair<std::string, unsigned>> index_entries(const Library& lib) {
  std::vector<std::pair<std::string, unsigned>> entries;
  for (const Panel& p : lib.panels) {
    if (!p.index.empty()) {
      for (const std::string& e : p.index) entries.emplace_back(e, p.number);
    } else if (!p.title.empty()) {
      entries.emplace_back(p.title, p.number);
    }
  }
  // Taking unsigned char makes bytes above 127 sort after ASCII. Entries differing only in ASCII
  // case compare equal, and the stable sort keeps them in file order.
  auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
  std::stable_sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
    return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(), b.first.end(),
                                        [&](char x, char y) { return lower(x) < lower(y); });
  });
  return entries;
}

}  // namespace help
