// The program's own command lines, read the way its start-up reads them: the
// words behind the program name, options first, directories from the index on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "option_parser.h"
#include "run_parser.h"

namespace {

// The program's own table: the parser tests' ProgramTable with the version and
// the report added (the report's options have keywords only).
const char* const KelmoTable[] = {"h|help",  "-?|help", "v|verbose",         "V|version", "\x01|report",
                                  "\x02:on", "-x:debug", "\x03|subfolders", nullptr};

struct CommandLine {
  std::vector<std::string> words;
  std::vector<std::string> steps;
  std::vector<std::string> positional;
  std::string err;
};

TEST(ProgramCommandLine, OptionsThenDirectories) {
  const std::string argv0 = "/opt/kelmo/bin/kelmo";
  const CommandLine cases[] = {
      {{}, {}, {}, ""},
      {{"-v"}, {"v"}, {}, ""},
      {{"C:\\A", "D:\\B", "E:\\C"}, {}, {"C:\\A", "D:\\B", "E:\\C"}, ""},
      {{"C:\\A", "-v"}, {}, {"C:\\A", "-v"}, ""},
      {{"--", "-v"}, {}, {"-v"}, ""},
      {{"c:\\a"}, {}, {"c:\\a"}, ""},
      {{"-v", "C:\\A", "D:\\B"}, {"v"}, {"C:\\A", "D:\\B"}, ""},
      {{"-x"}, {"x"}, {}, "kelmo: argument required for -x option.\n"},
      {{"-x", "5"}, {"x=5"}, {}, ""},
      {{"-x5"}, {"x=5"}, {}, ""},
      {{"--debug:5"}, {"x=5"}, {}, ""},
      {{"--debug=5"}, {"x=5"}, {}, ""},
      {{"--debug"}, {"x"}, {}, "kelmo: argument required for --debug option.\n"},
      // A directory right behind -x is taken as its value.
      {{"-v", "-x", "C:\\A"}, {"v", "x=C:\\A"}, {}, ""},
      {{"-h"}, {"h"}, {}, ""},
      {{"-?"}, {"?"}, {}, ""},
      {{"--help"}, {"h"}, {}, ""},
      {{"--help", "C:\\A"}, {"h"}, {"C:\\A"}, ""},
      {{"-q"}, {"-1=q"}, {}, "kelmo: unknown option -q.\n"},
      {{"--he"}, {"-3=he"}, {}, "kelmo: ambiguous option --he.\n"},
      {{"--version"}, {"V"}, {}, ""},
      {{"-V"}, {"V"}, {}, ""},
      {{"-v", "--version"}, {"v", "V"}, {}, ""},
      // verbose and version share a beginning.
      {{"--ver"}, {"-3=ver"}, {}, "kelmo: ambiguous option --ver.\n"},
      {{"--verb"}, {"v"}, {}, ""},
      {{"--report", "--on=crc", "a", "b"}, {"\x01", "\x02=crc"}, {"a", "b"}, ""},
      {{"--rep", "--on", "name,size", "a"}, {"\x01", "\x02=name,size"}, {"a"}, ""},
      // A single dash reads as the keyword: no letter takes "on" apart.
      {{"-report", "-on=crc"}, {"\x01", "\x02=crc"}, {}, ""},
      {{"--report", "--on"}, {"\x01", "\x02"}, {}, "kelmo: argument required for --on option.\n"},
  };
  for (const CommandLine& c : cases) {
    std::vector<std::string> argv = {argv0};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    std::string trace;
    for (const std::string& w : argv) trace += w + " ";
    SCOPED_TRACE(trace);

    ParseRun run = run_parser(KelmoTable, argv0.c_str(), c.words);
    EXPECT_EQ(run.steps, c.steps);
    EXPECT_EQ(run.err, c.err);
    ASSERT_GE(run.index, 0);
    ASSERT_LE(run.index, static_cast<int>(c.words.size()));
    std::vector<std::string> positional(c.words.begin() + run.index, c.words.end());
    EXPECT_EQ(positional, c.positional);
  }
}

TEST(ProgramCommandLine, UsageLineOnStandardError) {
  OptionParser* p = option_parser_create("/opt/kelmo/bin/kelmo", KelmoTable);
  testing::internal::CaptureStderr();
  EXPECT_EQ(option_parser_usage(p, "[leftdir] [rightdir]", stderr), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "usage: kelmo [-h|--help] [-v|--verbose] [-V|--version] [--report]\n"
            "             [--on <value>] [--subfolders] [leftdir] [rightdir]\n");
  option_parser_free(p);
}

}  // namespace
