// Comma lists of words read into bits, as --on reads its words.
#include <gtest/gtest.h>

#include <string>

#include "option_parser.h"

namespace {

// Checks how a comma list becomes a bit mask: each word sets the bit of its position in this
// table, so "crc,name" gives 0x8 | 0x1 = 0x9.
const char* const Words[] = {"name", "date", "size", "crc", nullptr};

TEST(WordList, BitsOfTheWordsOrTheBadWord) {
  const struct {
    const char* list;
    int result;
    std::uint32_t bits;
    std::string bad;  // the word reported, when the list is refused
  } cases[] = {
      {"name", 1, 0x1, ""},
      {"name,date,size", 1, 0x7, ""},
      {"crc,name", 1, 0x9, ""},
      {"CRC,Size", 1, 0xC, ""},
      {"size,size", 1, 0x4, ""},
      {"nam", -1, 0, "nam"},
      {"names", -1, 0, "names"},
      {"name,,size", -1, 0, ""},
      {"", -1, 0, ""},
      {"name,", -1, 0, ""},
      {",name", -1, 0, ""},
      {"name,bogus,size", -1, 0, "bogus"},
      {"name size", -1, 0, "name size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    // Starts with bits that no row expects, so a success must store its mask and a refusal must
    // leave this value alone.
    std::uint32_t bits = 0xFFFF;
    const char* bad = nullptr;
    int bad_length = -1;
    EXPECT_EQ(option_parser_words(c.list, Words, &bits, &bad, &bad_length), c.result);
    if (c.result == 1) {
      EXPECT_EQ(bits, c.bits);
    } else {
      EXPECT_EQ(bits, 0xFFFFu);  // untouched
      ASSERT_NE(bad, nullptr);
      // The length bounds the word, which may be followed by more of the list: "bogus" is five
      // characters before a comma.
      EXPECT_EQ(std::string(bad, static_cast<size_t>(bad_length)), c.bad);
    }
  }
  std::uint32_t bits = 0;
  // Both report pointers may be null, on refusal and on success.
  EXPECT_EQ(option_parser_words(nullptr, Words, &bits, nullptr, nullptr), -1);
  EXPECT_EQ(option_parser_words("name", Words, &bits, nullptr, nullptr), 1);
}

}  // namespace
