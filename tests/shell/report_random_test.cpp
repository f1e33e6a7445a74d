// Random pairs of small folders: the report's lines against a reference worked
// out from the files themselves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "report_run.h"

namespace {

using report_test::Outcome;
using report_test::run_kelmo;
using report_test::set_mtime;
using report_test::TempFolder;
using report_test::write_file;

struct File {
  std::string bytes;
  time_t mtime;
};
using Folder = std::map<std::string, File>;  // names without capitals: byte order is name order

const char* const Reasons[] = {"left-only", "right-only", "date", "size", "contents"};
enum { LEFT_ONLY = 1, RIGHT_ONLY = 2, DATE = 4, SIZE = 8, CONTENTS = 16 };

// The reasons of each file of one side against the other, as the comparison
// is meant to give them: with the name, the file of that name is the partner;
// without it, the first file (in name order) with the same contents.
void reasons_of_side(const Folder& here, const Folder& there, unsigned on, int only_here,
                     std::map<std::string, int>* out) {
  for (const auto& [name, file] : here) {
    const File* partner = nullptr;
    if (on & 1) {
      auto it = there.find(name);
      if (it != there.end()) partner = &it->second;
    } else {
      for (const auto& [other_name, other] : there) {
        if (other.bytes == file.bytes) {
          partner = &other;
          break;
        }
      }
    }
    int reasons = 0;
    if (!partner) {
      reasons = only_here;
    } else {
      if ((on & 2) && partner->mtime != file.mtime) reasons |= DATE;
      if ((on & 4) && partner->bytes.size() != file.bytes.size()) reasons |= SIZE;
      if ((on & 8) && partner->bytes != file.bytes) reasons |= CONTENTS;
    }
    if (reasons) (*out)[name] |= reasons;
  }
}

std::string shown(const std::string& name) {
  std::string text;
  for (char c : name) text += c == '\t' ? std::string("\\t") : std::string(1, c);
  return text;
}

std::string reference(const Folder& left, const Folder& right, unsigned on) {
  std::map<std::string, int> lines;
  reasons_of_side(left, right, on, LEFT_ONLY, &lines);
  reasons_of_side(right, left, on, RIGHT_ONLY, &lines);
  std::string text;
  for (const auto& [name, reasons] : lines) {
    std::string words;
    for (int r = 0; r < 5; ++r) {
      if (reasons & (1 << r)) words += (words.empty() ? "" : ",") + std::string(Reasons[r]);
    }
    text += words + "\t" + shown(name) + "\n";
  }
  return text;
}

TEST(ReportRandom, LinesAgreeWithTheFiles) {
  // Dates are compared as local texts to the second: a zone without summer
  // time keeps distinct seconds distinct.
  const char* zone = getenv("TZ");
  const std::string saved_zone = zone ? zone : "";
  setenv("TZ", "UTC", 1);
  const std::vector<std::string> names = {"a", "b", "c", "d.txt", "e", "f", "g", "h", "t\tx", "z9"};
  const std::vector<std::string> contents = {"", "a", "b", "ab", "ba", "abc"};
  const time_t T = 1700000000;
  const time_t times[] = {T, T + 1, T + 3600};
  const unsigned ons[] = {1, 3, 5, 7, 9, 13, 15, 8, 10, 12, 14};
  for (unsigned seed = 1; seed <= 24; ++seed) {
    std::mt19937 rng(seed);
    TempFolder tmp;
    Folder sides[2];
    const std::string paths[2] = {tmp.path + "/L", tmp.path + "/R"};
    for (int s = 0; s < 2; ++s) {
      ASSERT_EQ(mkdir(paths[s].c_str(), 0755), 0);
      for (const std::string& name : names) {
        if (rng() % 10 < 3) continue;
        const File file{contents[rng() % contents.size()], times[rng() % 3]};
        write_file(paths[s] + "/" + name, file.bytes);
        set_mtime(paths[s] + "/" + name, file.mtime);
        sides[s][name] = file;
      }
    }
    const unsigned on = ons[seed % (sizeof ons / sizeof ons[0])];
    std::string words;
    const char* const word_names[] = {"name", "date", "size", "crc"};
    for (int w = 0; w < 4; ++w) {
      if (on & (1u << w)) words += (words.empty() ? "" : ",") + std::string(word_names[w]);
    }
    SCOPED_TRACE("seed " + std::to_string(seed) + " --on=" + words);
    const std::string expected = reference(sides[0], sides[1], on);
    const Outcome r = run_kelmo({"--report", "--on=" + words, "L", "R"}, tmp.path);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, expected.empty() ? 0 : 1);
  }
  if (zone) {
    setenv("TZ", saved_zone.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
}

}  // namespace
