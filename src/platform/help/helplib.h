// The help library: reading the text format the help manager shows panels
// from. No Qt here, so the reader can be fuzzed and tested on its own.
//
// Format, one line at a time (a trailing carriage return is dropped):
//
//   # comment                 a line starting with "#" is skipped anywhere
//   .title <text>             names the library; only before the first panel
//   .panel <number> <title>   starts panel <number> (1 to 65534) with its title
//   .index <text>             inside a panel: an index entry leading to it
//                             (a panel without one is indexed by its title)
//   <text>                    the panel's text; lines of one paragraph are
//                             joined with a blank, an empty line ends the
//                             paragraph
//
// Inside text, "{<number> <text>}" is a link to panel <number> shown as
// <text>; a "{" that does not begin such a link stays as it is.
//
// A damaged file never stops the reader: a ".panel" line without a valid
// number, or with the number of an earlier panel, skips the lines up to the
// next ".panel"; text before the first panel is ignored; any other line that
// starts with "." is text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace help {

// A piece of a paragraph: plain text (link 0) or a link to a panel.
struct Span {
  std::string text;
  unsigned link = 0;
};

struct Paragraph {
  std::vector<Span> spans;
};

struct Panel {
  unsigned number = 0;
  std::string title;
  std::vector<std::string> index;  // explicit entries; empty: the title
  std::vector<Paragraph> paragraphs;
};

struct Library {
  std::string title;
  std::vector<Panel> panels;  // in file order, numbers unique

  const Panel* find(unsigned number) const;
};

// The highest panel number a library may use; the manager keeps 65535 for its
// own "using help" panel.
constexpr unsigned kMaxPanel = 65534;

// Reads a library from its text. Never fails: what is sound is kept.
Library parse_library(std::string_view text);

// One line of paragraph text split into plain spans and links.
std::vector<Span> parse_spans(std::string_view line);

// The index entries of a library, (entry text, panel), sorted without regard to
// ASCII case; a panel without explicit entries contributes its title.
std::vector<std::pair<std::string, unsigned>> index_entries(const Library& lib);

}  // namespace help
