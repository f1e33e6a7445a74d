// Any help library text: the reader keeps what is sound and never crashes;
// what it keeps obeys the rules the help manager relies on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "helplib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  help::Library lib = help::parse_library(text);
  std::set<unsigned> numbers;
  for (const help::Panel& p : lib.panels) {
    if (p.number < 1 || p.number > help::kMaxPanel) std::abort();
    if (!numbers.insert(p.number).second) std::abort();
    if (lib.find(p.number) != &p) std::abort();
    for (const help::Paragraph& para : p.paragraphs) {
      for (const help::Span& s : para.spans) {
        if (s.link > help::kMaxPanel) std::abort();
        if (s.link != 0 && s.text.empty()) std::abort();
      }
    }
  }
  if (lib.find(0) != nullptr) std::abort();
  auto entries = help::index_entries(lib);
  for (const auto& e : entries) {
    if (!numbers.count(e.second)) std::abort();
  }
  for (const help::Span& s : help::parse_spans(text)) {
    if (s.link > help::kMaxPanel) std::abort();
  }
  return 0;
}
