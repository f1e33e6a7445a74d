// The program's name and the profile and help library names made from it.
#include <gtest/gtest.h>

#include <string>

#include "../../src/resources/program_state.h"
#include "shell.h"

namespace {

struct NameCase {
  const char* file_name;
  const char* program;
  const char* profile;
  const char* app;
  const char* help;
};

TEST(ProgramNameTest, BaseNameAndDerivedNames) {
  const NameCase cases[] = {
      {"./build/kelmo", "kelmo", "KELMO.INI", "KELMO", "KELMO.HLP"},
      {"/usr/bin/kelmo", "kelmo", "KELMO.INI", "KELMO", "KELMO.HLP"},
      {"C:\\OS2\\APPS\\kelmo.exe", "kelmo.exe", "KELMO.INI", "KELMO", "KELMO.HLP"},
      {"kelmo", "kelmo", "KELMO.INI", "KELMO", "KELMO.HLP"},
      // A drive prefix without a separator stays part of the name.
      {"D:kelmo.exe", "D:kelmo.exe", "D:KELMO.INI", "D:KELMO", "D:KELMO.HLP"},
      // Only the text up to the first "." counts.
      {"/opt/dir.d/My.Prog.exe", "My.Prog.exe", "MY.INI", "MY", "MY.HLP"},
      {"mixed/back\\slash", "slash", "SLASH.INI", "SLASH", "SLASH.HLP"},
      // Nothing behind the last separator: the program still has a profile of its own.
      {"/usr/bin/", "kelmo", "KELMO.INI", "KELMO", "KELMO.HLP"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.file_name);
    set_program_name(c.file_name);
    EXPECT_STREQ(ProgramName, c.program);
    char name[sizeof ProgramName + 4];
    ASSERT_EQ(make_profile_name(name, sizeof name), 1);
    EXPECT_STREQ(name, c.profile);
    ASSERT_EQ(make_profile_app(name, sizeof name), 1);
    EXPECT_STREQ(name, c.app);
    ASSERT_EQ(make_help_name(name, sizeof name), 1);
    EXPECT_STREQ(name, c.help);
  }
}

TEST(ProgramNameTest, LongNameIsCutAndZeroFilled) {
  const std::string long_name = "/x/" + std::string(400, 'k');
  EXPECT_EQ(set_program_name(long_name.c_str()), 3u);
  EXPECT_EQ(std::string(ProgramName), std::string(259, 'k'));
  set_program_name("a.exe");
  for (size_t i = 5; i < sizeof ProgramName; ++i) ASSERT_EQ(ProgramName[i], '\0') << i;

  set_program_name(long_name.c_str());
  char name[sizeof ProgramName + 4];
  ASSERT_EQ(make_profile_name(name, sizeof name), 1);
  EXPECT_EQ(std::string(name), std::string(259, 'K') + ".INI");
  EXPECT_EQ(make_profile_name(name, 20), -1);
}

}  // namespace
