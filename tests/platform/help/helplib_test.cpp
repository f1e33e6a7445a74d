// Reading help libraries: the format, and damaged files read as far as they
// are sound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helplib.h"

namespace {

using help::Library;
using help::parse_library;
using help::Span;

// A paragraph as text, links written back as [panel:text].
std::string flat(const help::Paragraph& p) {
  // Link number 0 marks plain text, which is written back unchanged.
  std::string out;
  for (const Span& s : p.spans) out += s.link ? "[" + std::to_string(s.link) + ":" + s.text + "]" : s.text;
  return out;
}

std::vector<std::string> paragraphs(const Library& lib, unsigned panel) {
  std::vector<std::string> out;
  const help::Panel* p = lib.find(panel);
  // A missing panel is told apart from one without paragraphs, which gives an empty list.
  if (!p) return {"<missing>"};
  for (const auto& para : p->paragraphs) out.push_back(flat(para));
  return out;
}

// Keeps the order in which the library stores its panels, so comparisons check order as well as
// content.
std::vector<unsigned> numbers(const Library& lib) {
  std::vector<unsigned> out;
  for (const auto& p : lib.panels) out.push_back(p.number);
  return out;
}

TEST(HelpLibrary, ReadsTitlePanelsParagraphsLinksAndIndex) {
  // Line ends are mixed on purpose: both "\r\n" and "\n" must end a line without leaving a stray
  // character in titles or index entries.
  const Library lib = parse_library(
      "# comment before the title\n"
      ".title Sample help\r\n"
      ".panel 511 General help\r\n"
      ".index Overview\n"
      ".index Starting\n"
      "First line\n"
      "  continues here.\n"
      "\n"
      "\n"
      "See {513 the compare options} and {520 directories}.\n"
      "# a comment inside a panel is skipped\n"
      ".panel 513 Compare options\n"
      "Text.\n");
  EXPECT_EQ(lib.title, "Sample help");
  EXPECT_EQ(numbers(lib), (std::vector<unsigned>{511, 513}));
  const help::Panel* p = lib.find(511);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->title, "General help");
  EXPECT_EQ(p->index, (std::vector<std::string>{"Overview", "Starting"}));
  // Lines of a paragraph are joined by one space, with the indent of the second dropped, and two
  // blank lines make a single break. The link to 520 stays a link although the library has no such
  // panel: targets are not checked while reading.
  EXPECT_EQ(paragraphs(lib, 511), (std::vector<std::string>{
                                      "First line continues here.",
                                      "See [513:the compare options] and [520:directories].",
                                  }));
  EXPECT_EQ(paragraphs(lib, 513), std::vector<std::string>{"Text."});
  EXPECT_EQ(lib.find(512), nullptr);
}

TEST(HelpLibrary, BracesThatAreNoLinkStayText) {
  // A link needs a number from 1 to 65534, a space, some text and a closing brace; anything else
  // stays as typed. The twenty-digit number must not wrap round into a valid one. In "{513 a {514
  // b}" the second brace turns the first into text and starts a link of its own, and spaces around
  // a link's text are dropped.
  struct Case {
    const char* line;
    const char* expected;
  } cases[] = {
      {"a {b} c", "a {b} c"},
      {"{513}", "{513}"},
      {"{513 }", "{513 }"},
      {"{0 zero}", "{0 zero}"},
      {"{65535 reserved}", "{65535 reserved}"},
      {"{99999999999999999999 big}", "{99999999999999999999 big}"},
      {"{513 open", "{513 open"},
      {"{513 a {514 b}", "{513 a [514:b]"},
      {"x{513  spaced }y", "x[513:spaced]y"},
      {"{{513 t}}", "{[513:t]}"},
      {"}{", "}{"},
  };
  for (const Case& c : cases) {
    help::Paragraph p{help::parse_spans(c.line)};
    EXPECT_EQ(flat(p), c.expected) << c.line;
  }
}

TEST(HelpLibrary, DamagedPanelHeadersSkipTheirPanel) {
  const Library lib = parse_library(
      "text before any panel is ignored\n"
      ".index and so is this\n"
      ".panel 10 Ten\n"
      "kept\n"
      ".panel ten Not a number\n"
      "lost 1\n"
      ".panel 0 Zero\n"
      "lost 2\n"
      ".panel 65535 Reserved for the manager\n"
      "lost 3\n"
      ".panel 10 Duplicate\n"
      "lost 4\n"
      ".panel 12x Glued\n"
      "lost 5\n"
      ".panel\n"
      "lost 6\n"
      ".panel 20\n"
      ".title too late\n"
      ".panels is text, as is .unknown\n"
      ".indexing too\n");
  EXPECT_EQ(lib.title, "");
  EXPECT_EQ(numbers(lib), (std::vector<unsigned>{10, 20}));
  // Text below a rejected header is dropped with it and does not run on into the panel before, so
  // "lost 1" to "lost 6" appear nowhere. Of two panels with the same number the first stays.
  EXPECT_EQ(paragraphs(lib, 10), std::vector<std::string>{"kept"});
  EXPECT_EQ(lib.find(20)->title, "");
  // A directive counts only as a whole word, so ".panels" and ".indexing" are ordinary text and
  // join into one paragraph. The ".title" line, coming after a panel has begun, is neither title
  // nor text.
  EXPECT_EQ(paragraphs(lib, 20), std::vector<std::string>{".panels is text, as is .unknown .indexing too"});
}

TEST(HelpLibrary, BinaryJunkNeverBreaksTheReader) {
  std::string junk;
  // 131 is odd, so every run of 256 steps yields each byte value once, line ends, zeros and braces
  // included. The sequence is fixed, so a failure repeats.
  for (int i = 0; i < 4096; ++i) junk.push_back(static_cast<char>((i * 131 + 7) % 256));
  // The length is passed because the literal would otherwise end at its first zero byte. The
  // newline after the junk puts the second header at the start of a line.
  std::string text = ".panel 1 One\n" + junk + "\n.panel 2 Two\nok\n" + std::string("\0\0{", 3);
  const Library lib = parse_library(text);
  ASSERT_NE(lib.find(2), nullptr);
  // Only the start is compared, since the zero bytes and the open brace follow in the same panel.
  EXPECT_EQ(paragraphs(lib, 2).front().substr(0, 2), "ok");
  EXPECT_TRUE(parse_library("").panels.empty());
  EXPECT_TRUE(parse_library("\n\n\r\n").panels.empty());
  // The last line counts even without a line end.
  EXPECT_EQ(numbers(parse_library(".panel 7 Seven")), std::vector<unsigned>{7});
}

TEST(HelpLibrary, IndexSortsWithoutCaseAndFallsBackToTitles) {
  const Library lib = parse_library(
      ".panel 1 zebra\n"
      ".panel 2 Apple\n"
      ".index banana\n"
      ".index Cherry\n"
      ".panel 3\n"
      ".panel 4 apricot\n");
  // A panel with index lines is listed under those alone, so "Apple" is absent; one without them
  // is listed under its title, and panel 3, having neither, is left out. Sorting by byte value
  // would put "Cherry" ahead of "apricot".
  const std::vector<std::pair<std::string, unsigned>> expected = {
      {"apricot", 4}, {"banana", 2}, {"Cherry", 2}, {"zebra", 1}};
  EXPECT_EQ(help::index_entries(lib), expected);
}

}  // namespace
