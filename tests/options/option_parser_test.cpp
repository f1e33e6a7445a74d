/*
 * Runs the option parser over tables of words and compares the results, the word index and the
 * exact stderr text, then does the same for parser creation, invalid tables and usage output. Most
 * parsing cases go through one helper that turns each result into a short string, while tests that
 * look at parser state call the functions directly. Parsers come from two reusable built-in
 * objects before the heap is used, so each test has to free what it creates or later allocation
 * counts change. A replaced nothrow operator new counts those heap allocations and can make them
 * fail.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "option_parser.h"
#include "run_parser.h"

namespace {

// Lets a death test make the parser's heap allocation fail; everything else
// allocates as usual.
bool FailNothrowNew = false;
// Compared before and after a creation, this tells a parser on the heap from one of the built-in
// objects.
int NothrowNewCalls = 0;

}  // namespace

// Replaces the nothrow form for the whole test program. The call is counted even when it is made
// to fail. The ordinary operator new reports failure by throwing, which must not leave a noexcept
// function, so the exception becomes a null pointer.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  NothrowNewCalls++;
  if (FailNothrowNew) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

namespace {

// One command line and what parsing it must give. A step is the returned letter, followed by "="
// and the value if there is one: "x=5". Negative results are written as numbers with the offending
// text: -1 for an unknown letter, -2 for an unknown keyword, -3 for an ambiguous one. The index is
// that of the first word not taken, so "-x" "5" ends at 2.
struct Case {
  std::vector<std::string> words;
  std::vector<std::string> steps;
  int index;
  std::string err;
};

// The brackets keep empty words and blanks visible in a failure message: "-x" with an empty word
// shows as "[-x] [] ".
std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += "[" + w + "] ";
  return text;
}

void check_cases(const char* const* table, const char* name, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.words));
    ParseRun run = run_parser(table, name, c.words);
    EXPECT_EQ(run.steps, c.steps);
    EXPECT_EQ(run.index, c.index);
    EXPECT_EQ(run.err, c.err);
  }
}

// A word that starts with a dash is not taken as a value, so "-x" "-v" reports the missing
// argument and still returns v. An empty word is a value. For an unknown letter the value is the
// rest of the word from that letter on, and parsing continues with the next letter: "-qv" gives q
// as unknown, then v.
TEST(OptionParserNext, ShortAndLongFormsWithTheProgramTable) {
  const std::string unknown = "KELMO.EXE: unknown option -";
  // When a double-dash word matches no keyword but its first letter is an option, it is read as
  // letters: "--verbosity" gives v and then eight unknown letters, while "--quux" is one unknown
  // keyword. The reverse holds for "-debug". A value missing after such a switch is not reported,
  // unlike after "--debug". A keyword that takes no value still returns the one given, next to the
  // message.
  check_cases(ProgramTable, "KELMO.EXE",
              {
                  {{"-hv"}, {"h", "v"}, 1, ""},
                  {{"-vx5"}, {"v", "x=5"}, 1, ""},
                  {{"-x", "5"}, {"x=5"}, 2, ""},
                  {{"-x", ""}, {"x="}, 2, ""},
                  {{"-x", "-v"}, {"x", "v"}, 2, "KELMO.EXE: argument required for -x option.\n"},
                  {{"-hx"}, {"h", "x"}, 1, "KELMO.EXE: argument required for -x option.\n"},
                  {{"-?"}, {"?"}, 1, ""},
                  {{"--debug=5"}, {"x=5"}, 1, ""},
                  {{"--debug:5"}, {"x=5"}, 1, ""},
                  {{"--DEBUG=5"}, {"x=5"}, 1, ""},
                  {{"--deb=5"}, {"x=5"}, 1, ""},
                  {{"--debug=a:b"}, {"x=a:b"}, 1, ""},
                  {{"--debug", "5"}, {"x=5"}, 2, ""},
                  {{"--debug"}, {"x"}, 1, "KELMO.EXE: argument required for --debug option.\n"},
                  {{"--debug", "-v"},
                   {"x", "v"},
                   2,
                   "KELMO.EXE: argument required for --debug option.\n"},
                  {{"--help"}, {"h"}, 1, ""},
                  {{"--v"}, {"v"}, 1, ""},
                  {{"--he"}, {"-3=he"}, 1, "KELMO.EXE: ambiguous option --he.\n"},
                  {{"--=5"}, {"-3==5"}, 1, "KELMO.EXE: ambiguous option --=5.\n"},
                  {{"--help=yes"},
                   {"h=yes"},
                   1,
                   "KELMO.EXE: option --help does NOT take an argument.\n"},
                  {{"--verbose:1", "-h"},
                   {"v=1", "h"},
                   2,
                   "KELMO.EXE: option --verbose does NOT take an argument.\n"},
                  {{"-q"}, {"-1=q"}, 1, "KELMO.EXE: unknown option -q.\n"},
                  {{"-qv"}, {"-1=qv", "v"}, 1, "KELMO.EXE: unknown option -q.\n"},
                  {{"-vq", "-h"}, {"v", "-1=q", "h"}, 2, "KELMO.EXE: unknown option -q.\n"},
                  {{"--quux"}, {"-2=quux"}, 1, "KELMO.EXE: unknown option --quux.\n"},
                  // A single dash with a keyword, and a double dash with letters.
                  {{"-debug"}, {"x"}, 1, ""},
                  {{"-debug", "7"}, {"x=7"}, 2, ""},
                  {{"-debug=7"}, {"x=7"}, 1, ""},
                  {{"--x5"}, {"x=5"}, 1, ""},
                  {{"--x"}, {"x"}, 1, ""},
                  {{"--verbosity"},
                   {"v", "-1=erbosity", "-1=rbosity", "-1=bosity", "-1=osity", "-1=sity", "-1=ity",
                    "-1=ty", "-1=y"},
                   1,
                   unknown + "e.\n" + unknown + "r.\n" + unknown + "b.\n" + unknown + "o.\n" +
                       unknown + "s.\n" + unknown + "i.\n" + unknown + "t.\n" + unknown + "y.\n"},
                  // Where the options end.
                  {{}, {}, 0, ""},
                  {{"--"}, {}, 1, ""},
                  {{"--", "-v"}, {}, 1, ""},
                  {{"-v", "--", "-h"}, {"v"}, 2, ""},
                  {{"-"}, {}, 0, ""},
                  {{""}, {}, 0, ""},
                  {{"C:\\A"}, {}, 0, ""},
                  {{"C:\\A", "-v"}, {}, 0, ""},
              });
}

// Value kinds and lists, with a program name given as a path.
const char* const KindsTable[] = {"o:output", "f?file", "n+name", "l*list", "q", "a|all", nullptr};

// The character after the letter sets the kind: ":" needs a value, "?" may have one, "+" takes one
// or more, "*" takes none or more, and "|" or nothing takes none. A letter with a value swallows
// the rest of its word, so "-output" is o with "utput" and not the keyword.
TEST(OptionParserNext, ValueKindsAndLists) {
  // Messages carry only the last part of the path, "prog". A list ends at any option, even an
  // unknown one: in "-n" "a" "-zq" "b" the index stays at 3 and "b" is left as a positional word.
  check_cases(KindsTable, "/usr/bin/prog",
              {
                  {{"-o", "out"}, {"o=out"}, 2, ""},
                  {{"-oout"}, {"o=out"}, 1, ""},
                  {{"-output"}, {"o=utput"}, 1, ""},
                  {{"-o", ""}, {"o="}, 2, ""},
                  {{"-o"}, {"o"}, 1, "prog: argument required for -o option.\n"},
                  {{"-o", "-q"}, {"o", "q"}, 2, "prog: argument required for -o option.\n"},
                  {{"--output"}, {"o"}, 1, "prog: argument required for --output option.\n"},
                  {{"-f"}, {"f"}, 1, ""},
                  {{"-f", "-q"}, {"f", "q"}, 2, ""},
                  {{"-f", "x"}, {"f=x"}, 2, ""},
                  {{"--file"}, {"f"}, 1, ""},
                  {{"--file=x", "y"}, {"f=x"}, 1, ""},
                  {{"--all:yes"}, {"a=yes"}, 1, "prog: option --all does NOT take an argument.\n"},
                  {{"--qa"}, {"q", "a"}, 1, ""},
                  // "+" lists: further plain words are values until an option or "--".
                  {{"-n", "a", "b", "c"}, {"n=a", "n=b", "n=c"}, 4, ""},
                  {{"-na", "b"}, {"n=a", "n=b"}, 2, ""},
                  {{"--name=a", "b"}, {"n=a", "n=b"}, 2, ""},
                  {{"--name", "a", "b"}, {"n=a", "n=b"}, 3, ""},
                  {{"-n", "a", "", "b"}, {"n=a", "n=", "n=b"}, 4, ""},
                  {{"-na", "b", "-q", "c"}, {"n=a", "n=b", "q"}, 3, ""},
                  {{"-n", "a", "--all", "b"}, {"n=a", "a"}, 3, ""},
                  {{"-n", "a", "-l", "b", "c"}, {"n=a", "l=b", "l=c"}, 5, ""},
                  {{"-n", "a", "-zq", "b"},
                   {"n=a", "-1=zq", "q"},
                   3,
                   "prog: unknown option -z.\n"},
                  {{"-n", "a", "--", "b"}, {"n=a"}, 3, ""},
                  {{"-n"}, {"n"}, 1, "prog: argument required for -n option.\n"},
                  {{"--name"}, {"n"}, 1, "prog: argument required for --name option.\n"},
                  // "*" lists: the first value is optional, and no value starts no list.
                  {{"-l"}, {"l"}, 1, ""},
                  {{"-l", "x", "y"}, {"l=x", "l=y"}, 3, ""},
                  {{"-l", "-q", "x"}, {"l", "q"}, 2, ""},
                  // A lone dash ends the options, a list included, and stays a
                  // positional word.
                  {{"-n", "a", "-", "b"}, {"n=a"}, 2, ""},
                  {{"-l", "x", "-", "y"}, {"l=x"}, 2, ""},
                  {{"-q", "-"}, {"q"}, 1, ""},
              });
}

// The end must be stable: a caller may ask again after 0 and must get neither the dash as a list
// value nor the "-q" behind it.
TEST(OptionParserNext, LoneDashInAListStaysTheEndOnRepeatedCalls) {
  const char* args[] = {"-n", "a", "-", "-q", nullptr};
  OptionParser* p = option_parser_create("prog", KindsTable);
  const char* value = nullptr;
  ASSERT_EQ(option_parser_next(p, 4, args, &value), 'n');
  testing::internal::CaptureStderr();
  for (int call = 0; call < 3; call++) {
    // Refilled on each round, so that a null afterwards shows that this very call cleared it.
    value = "stale";
    EXPECT_EQ(option_parser_next(p, 4, args, &value), 0);
    EXPECT_EQ(value, nullptr);
    // Index 2 is the dash itself, which stays for the caller as a positional word.
    EXPECT_EQ(option_parser_index(p), 2);
    EXPECT_EQ(p->list_option, nullptr);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  option_parser_free(p);
}

// Keywords are searched in table order without regard to case. An exact match ends the search at
// once, one prefix match is remembered, and a second one makes the word ambiguous. "--verbose"
// first meets "verbose-all" as a prefix and then its exact entry, so b wins.
TEST(OptionParserNext, KeywordOrderAndCase) {
  const char* const order[] = {"a|verbose-all", "b|verbose", "c|verb", "d|debug-level", nullptr};
  check_cases(order, "p",
              {
                  // An exact match after one prefix match still wins.
                  {{"--verbose"}, {"b"}, 1, ""},
                  {{"--VERBOSE-ALL"}, {"a"}, 1, ""},
                  {{"--verbose-"}, {"a"}, 1, ""},
                  // A second prefix match ends the search before the exact "verb".
                  {{"--verb"}, {"-3=verb"}, 1, "p: ambiguous option --verb.\n"},
                  {{"--debug-l=3"}, {"d=3"}, 1, "p: option --debug-level does NOT take an argument.\n"},
                  {{"--verbosex"}, {"-2=verbosex"}, 1, "p: unknown option --verbosex.\n"},
              });
  // The same "--verb" that was ambiguous above is found here, because its exact entry comes before
  // the two longer keywords.
  const char* const exact_first[] = {"c|verb", "a|verbose-all", "b|verbose", nullptr};
  check_cases(exact_first, "p", {{{"--verb"}, {"c"}, 1, ""}});
  // With a single keyword in the table an empty keyword part picks it.
  const char* const one_keyword[] = {"v|verbose", "q", nullptr};
  // An empty keyword is a prefix of any keyword. With just one in the table it is a unique match,
  // where the program table made "--=5" ambiguous.
  check_cases(one_keyword, "p", {{{"--=1"}, {"v=1"}, 1, "p: option --verbose does NOT take an argument.\n"}});
}

TEST(OptionParserNext, LettersThatAreNoShortOptionsAndKeywordsAfterBlanks) {
  // The blank letter is reachable only through its keyword; a keyword that
  // starts with white space is no keyword.
  // A letter above 127 still comes back as a positive result.
  const char* const table[] = {" |blank", "h| help", "\xe9|accent", nullptr};
  // The letter \xe9 is in the table, yet "-\xe9" is unknown, so an entry alone does not make a
  // letter usable after a single dash. " help" does not count as a keyword, which leaves "--help"
  // to be read as the letters h, e, l and p, of which only h is known.
  check_cases(table, "p",
              {
                  {{"--blank"}, {" "}, 1, ""},
                  {{"--accent=1"}, {"\xe9=1"}, 1, "p: option --accent does NOT take an argument.\n"},
                  {{"-\xe9"}, {"-1=\xe9"}, 1, "p: unknown option -\xe9.\n"},
                  {{"--help"},
                   {"h", "-1=elp", "-1=lp", "-1=p"},
                   1,
                   "p: unknown option -e.\np: unknown option -l.\np: unknown option -p.\n"},
                  {{"- "}, {"-1= "}, 1, "p: unknown option - .\n"},
              });
}

TEST(OptionParserNext, QuietModePrintsNothingAndFallbacksRestoreTheMode) {
  const char* args[] = {"-q", "--quux", "--he", "--help=1", "-debug", "--x5", "-x", nullptr};
  // One result per word of args, in order. The two x in the middle come from "-debug" and "--x5",
  // the words that are read in the other form than their dashes suggest.
  const int expected[] = {OPTION_UNKNOWN_SHORT, OPTION_UNKNOWN_LONG, OPTION_AMBIGUOUS, 'h', 'x', 'x', 'x'};
  for (std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{OPTION_MODE_QUIET}}) {
    SCOPED_TRACE(mode);
    OptionParser* p = option_parser_create("KELMO.EXE", ProgramTable);
    p->mode = mode;
    testing::internal::CaptureStderr();
    for (int want : expected) {
      const char* value = nullptr;
      EXPECT_EQ(option_parser_next(p, 7, args, &value), want);
      // Checked after each call, because a mode left changed by one word would silence or release
      // the messages of the words after it.
      EXPECT_EQ(p->mode, mode);
    }
    // The eighth call finds no word left. It also shows that the end can be reached without a
    // place for the value.
    EXPECT_EQ(option_parser_next(p, 7, args, nullptr), 0);
    std::string err = testing::internal::GetCapturedStderr();
    if (mode == OPTION_MODE_QUIET)
      EXPECT_EQ(err, "");
    else
      EXPECT_EQ(err,
                "KELMO.EXE: unknown option -q.\n"
                "KELMO.EXE: unknown option --quux.\n"
                "KELMO.EXE: ambiguous option --he.\n"
                "KELMO.EXE: option --help does NOT take an argument.\n"
                "KELMO.EXE: argument required for -x option.\n");
    option_parser_free(p);
  }
}

// Reading stops at the count or at a null entry, whichever comes first. With a count of 3 the null
// at position 1 ends it and "-h" is not seen. A negative count and a null list act like an empty
// command line.
TEST(OptionParserNext, OnlyWordsWithinTheCountAndBeforeANullEntryAreRead) {
  const char* args[] = {"-v", nullptr, "-h", nullptr};
  struct {
    int count;
    const char* const* list;
    std::vector<int> results;
    int index;
  } cases[] = {
      {1, args, {'v'}, 1},
      {3, args, {'v'}, 1},
      {0, args, {}, 0},
      {-1, args, {}, 0},
      {2, nullptr, {}, 0},
      {2, args + 2, {'h'}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    OptionParser* p = option_parser_create("p", ProgramTable);
    std::vector<int> results;
    // The size limit ends the loop with a failed comparison if the parser should go on returning
    // results without end.
    for (int r; (r = option_parser_next(p, c.count, c.list, nullptr)) != 0 && results.size() < 8;)
      results.push_back(r);
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(option_parser_index(p), c.index);
    option_parser_free(p);
  }
}

// A null parser is accepted by each of these functions: next returns 0 and still clears the value,
// index and usage return -1, and free does nothing.
TEST(OptionParserNext, NullParserAndNullValuePlace) {
  const char* args[] = {"-x", "5", nullptr};
  const char* value = "stale";
  EXPECT_EQ(option_parser_next(nullptr, 2, args, &value), 0);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(option_parser_index(nullptr), -1);
  EXPECT_EQ(option_parser_usage(nullptr, "x", stderr), -1);
  option_parser_free(nullptr);

  OptionParser* p = option_parser_create("p", ProgramTable);
  EXPECT_EQ(option_parser_next(p, 2, args, nullptr), 'x');
  // The word "5" is consumed as the value of x although the caller gave no place to store it;
  // otherwise it would be left over as a positional word.
  EXPECT_EQ(option_parser_index(p), 2);
  EXPECT_EQ(option_parser_usage(p, "x", nullptr), -1);
  option_parser_free(p);
}

// The program name is what follows the last slash, so "dir/" gives an empty name, as a null name
// does. A name of 300 characters is cut to OPTION_NAME_MAX.
TEST(OptionParserCreate, NewParserStateAndProgramName) {
  const std::string long_name(300, 'n');
  struct {
    const char* name;
    std::string program_name;
  } cases[] = {
      {"KELMO.EXE", "KELMO.EXE"},
      {"./build/kelmo", "kelmo"},
      {"/usr/bin/kelmo", "kelmo"},
      {"dir/", ""},
      {"", ""},
      {nullptr, ""},
      {long_name.c_str(), std::string(OPTION_NAME_MAX, 'n')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    OptionParser* p = option_parser_create(c.name, ProgramTable);
    EXPECT_EQ(p->program_name, c.program_name);
    EXPECT_EQ(p->mode, 0);
    EXPECT_EQ(p->index, 0);
    // Compares the pointers: the parser refers to the caller's table and does not copy it, so the
    // table must live as long as the parser.
    EXPECT_EQ(p->specs, ProgramTable);
    EXPECT_EQ(p->cursor, nullptr);
    EXPECT_EQ(p->list_option, nullptr);
    option_parser_free(p);
  }
}

// The first two parsers use the built-in objects and only the third is allocated. This holds only
// if the tests run before it in the same process have freed theirs.
TEST(OptionParserCreate, TwoBuiltinObjectsAreReusedAndFurtherParsersAreAllocated) {
  // Earlier tests may have allocated parsers already, so the counts below are taken relative to
  // this one.
  const int heap_before = NothrowNewCalls;
  OptionParser* a = option_parser_create("a", ProgramTable);
  OptionParser* b = option_parser_create("b", ProgramTable);
  ASSERT_NE(a, b);
  EXPECT_EQ(NothrowNewCalls, heap_before);
  OptionParser* c = option_parser_create("c", KindsTable);
  ASSERT_NE(c, a);
  ASSERT_NE(c, b);
  EXPECT_EQ(NothrowNewCalls, heap_before + 1);

  // Either built-in object can be given back on its own, in any order and while the heap parser is
  // in use; the next creation picks it up again without an allocation.
  option_parser_free(b);
  OptionParser* d = option_parser_create("d", KindsTable);
  EXPECT_EQ(d, b);
  option_parser_free(a);
  OptionParser* e = option_parser_create("e", ProgramTable);
  EXPECT_EQ(e, a);
  EXPECT_EQ(NothrowNewCalls, heap_before + 1);

  // Each keeps its own state while they are used in turn.
  const char* args_c[] = {"-n", "x", "y", nullptr};
  const char* args_e[] = {"-hv", nullptr};
  const char* value = nullptr;
  // The calls alternate in the middle of a list for c and in the middle of the word "-hv" for e.
  // Any position shared between parsers would show as a wrong letter or value.
  EXPECT_EQ(option_parser_next(c, 3, args_c, &value), 'n');
  EXPECT_EQ(option_parser_next(e, 1, args_e, &value), 'h');
  EXPECT_EQ(option_parser_next(c, 3, args_c, &value), 'n');
  EXPECT_STREQ(value, "y");
  EXPECT_EQ(option_parser_next(e, 1, args_e, &value), 'v');
  EXPECT_STREQ(c->program_name, "c");
  EXPECT_STREQ(e->program_name, "e");

  option_parser_free(c);
  option_parser_free(d);
  option_parser_free(e);
}

// With both built-in objects taken, the third creation needs the heap. The statement runs in a
// child process, so the failing allocation does not reach other tests, and the lines after the
// failed creation are not executed.
TEST(OptionParserDeathTest, ThirdParserWithoutMemoryEndsWith127) {
  EXPECT_EXIT(
      {
        OptionParser* a = option_parser_create("a", ProgramTable);
        OptionParser* b = option_parser_create("b", ProgramTable);
        FailNothrowNew = true;
        option_parser_create("c", ProgramTable);
        FailNothrowNew = false;
        option_parser_free(a);
        option_parser_free(b);
      },
      testing::ExitedWithCode(127),
      testing::Eq(std::string("Unable to allocate space for options-structure.: Cannot allocate memory\n")));
}

// A leading dash hides an entry from the usage text and is dropped before the check, so "-c;x" is
// reported as "c;x" and "-" is too short. "--" is valid, a hidden entry for the letter "-". Valid
// entries cause no output, and faulty ones are reported in table order before the exit.
TEST(OptionParserDeathTest, InvalidEntriesAreAllReportedThenEndWith127) {
  const std::string head = "getopts(3): invalid option spec \"";
  const std::string too_short = "\".\n\tmust be at least 1 character long.\n";
  const std::string bad_kind = "\".\n\t2nd character must be in the set \"|?:*+\".\n";
  struct {
    std::vector<const char*> table;
    std::string err;
  } cases[] = {
      {{"h|help", "x=debug"}, head + "x=debug" + bad_kind},
      {{"-x=debug"}, head + "x=debug" + bad_kind},
      {{"-"}, head + too_short},
      {{""}, head + too_short},
      {{"ab"}, head + "ab" + bad_kind},
      {{"", "a b", "o|k", "-c;x", "--"}, head + too_short + head + "a b" + bad_kind + head + "c;x" + bad_kind},
  };
  for (auto& c : cases) {
    // The parser finds the end of a table by its null entry, which the case lists leave out. The
    // loop variable is not const for this reason.
    c.table.push_back(nullptr);
    const char* const* table = c.table.data();
    EXPECT_EXIT(option_parser_create("p", table), testing::ExitedWithCode(127), testing::Eq(c.err));
  }
}

// The counterpart of the invalid entries: a letter alone, a kind without a keyword, and hidden
// forms of both are accepted without a message.
TEST(OptionParserCreate, EveryKindAndHiddenEntriesAreValid) {
  const char* const table[] = {"a", "b|", "c:", "d?", "e*", "f+", "-g|x", "--", "-h", nullptr};
  testing::internal::CaptureStderr();
  OptionParser* p = option_parser_create("p", table);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_NE(p, nullptr);
  option_parser_free(p);
}

// Usage output, read back before the stream is closed so that the flush is
// part of what is checked.
std::string usage_text(const char* const* table, const char* name, const char* trailer) {
  char* buffer = nullptr;
  std::size_t size = 0;
  // The stream writes into memory it allocates itself and updates buffer and size at a flush or
  // close. The buffer then belongs to the caller, who frees it after the stream is closed.
  std::FILE* out = open_memstream(&buffer, &size);
  OptionParser* p = option_parser_create(name, table);
  EXPECT_EQ(option_parser_usage(p, trailer, out), 1);
  std::string text(buffer ? buffer : "", size);
  option_parser_free(p);
  std::fclose(out);
  std::free(buffer);
  return text;
}

// Square brackets around a value mean that it may be missing, dots that it may repeat. A blank
// letter leaves only the keyword to show. With " :" there is neither, yet the separating blank is
// printed, while a hidden entry does not even leave that.
TEST(OptionParserUsage, ItemTextOfEachKind) {
  struct {
    const char* spec;
    std::string line;
  } cases[] = {
      {"h|help", "usage: p [-h|--help]\n"},
      {"o:output", "usage: p [-o|--output <value>]\n"},
      {"f?file", "usage: p [-f|--file [<value>]]\n"},
      {"n+name", "usage: p [-n|--name <value> ...]\n"},
      {"l*list", "usage: p [-l|--list [<value> ...]]\n"},
      {"q", "usage: p [-q]\n"},
      {"q|", "usage: p [-q]\n"},
      {"o:", "usage: p [-o <value>]\n"},
      {"l*", "usage: p [-l [<value> ...]]\n"},
      {"h| help", "usage: p [-h]\n"},
      {" |blank", "usage: p [--blank]\n"},
      {" +blank", "usage: p [--blank <value> ...]\n"},
      {" :", "usage: p \n"},
      {"-x:debug", "usage: p\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    const char* const table[] = {c.spec, nullptr};
    EXPECT_EQ(usage_text(table, "p", nullptr), c.line);
  }
}

// The hidden x of the program table is absent here. An empty trailer still adds its separating
// blank, unlike a null one. Without entries nothing is printed, not even the trailer, and the call
// still returns 1.
TEST(OptionParserUsage, ProgramTableAndEmptyTable) {
  EXPECT_EQ(usage_text(ProgramTable, "KELMO.EXE", "[leftdir] [rightdir]"),
            "usage: KELMO.EXE [-h|--help] [-v|--verbose] [leftdir] [rightdir]\n");
  EXPECT_EQ(usage_text(ProgramTable, "KELMO.EXE", ""), "usage: KELMO.EXE [-h|--help] [-v|--verbose] \n");
  const char* const empty[] = {nullptr};
  EXPECT_EQ(usage_text(empty, "KELMO.EXE", "[leftdir] [rightdir]"), "");
  EXPECT_EQ(usage_text(nullptr, "KELMO.EXE", "[leftdir] [rightdir]"), "");
}

// The indent is the width of "usage: ", the name and one blank: 7 + 70 + 1 = 78. No item fits
// behind that column, so each one gets a line of its own.
TEST(OptionParserUsage, LongProgramNameBreaksBeforeEveryItem) {
  const std::string name(70, 'N');
  const std::string indent = "\n" + std::string(78, ' ');
  EXPECT_EQ(usage_text(ProgramTable, name.c_str(), "[leftdir] [rightdir]"),
            "usage: " + name + indent + "[-h|--help]" + indent + "[-v|--verbose]" + indent +
                "[leftdir] [rightdir]\n");
}

// The first item ends at 9 + 7 + 62 = 78 and one more character breaks the line. After "[-q]" and
// a blank the next starts in column 14, so 14 + 7 + 58 = 79 still fits and 80 does not. The
// trailer follows the same limit: 14 + 65 = 79 stays on the line, 66 characters move to the next.
TEST(OptionParserUsage, LineLimitIs78ForTheFirstEntryAnd79Afterwards) {
  // With the name "p" the first item starts in column 9 and a break indents by 9;
  // "[-a|--K]" is 7 characters plus the keyword.
  const std::string k62(62, 'k'), k63(63, 'k'), k58(58, 'k'), k59(59, 'k');
  // These strings stay in named variables because the tables below hold only pointers to their
  // characters.
  const std::string a62 = "a|" + k62, a63 = "a|" + k63, b58 = "b|" + k58, b59 = "b|" + k59;
  const std::string t65(65, 't'), t66(66, 't');
  const std::string indent = "\n" + std::string(9, ' ');
  struct {
    std::vector<const char*> table;
    const char* trailer;
    std::string line;
  } cases[] = {
      {{a62.c_str()}, nullptr, "usage: p [-a|--" + k62 + "]\n"},
      {{a63.c_str()}, nullptr, "usage: p" + indent + "[-a|--" + k63 + "]\n"},
      // After "[-q]" the column is 13.
      {{"q", b58.c_str()}, nullptr, "usage: p [-q] [-b|--" + k58 + "]\n"},
      {{"q", b59.c_str()}, nullptr, "usage: p [-q]" + indent + "[-b|--" + k59 + "]\n"},
      // A hidden first entry leaves the wider limit to the first item shown.
      {{"-x", a63.c_str()}, nullptr, "usage: p [-a|--" + k63 + "]\n"},
      {{"q"}, "[dirs]", "usage: p [-q] [dirs]\n"},
      {{"q"}, "", "usage: p [-q] \n"},
      {{"q", b58.c_str()}, "t", "usage: p [-q] [-b|--" + k58 + "]" + indent + "t\n"},
      {{"q"}, t65.c_str(), "usage: p [-q] " + t65 + "\n"},
      {{"q"}, t66.c_str(), "usage: p [-q]" + indent + t66 + "\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.line);
    c.table.push_back(nullptr);
    EXPECT_EQ(usage_text(c.table.data(), "p", c.trailer), c.line);
  }
}

}  // namespace
