// Any argument list against the program's option table (and one table with
// every kind of option): the parser must end, stay inside the words it was
// given and never read past them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "option_parser.h"

namespace {

const char* const ProgramTable[] = {"h|help", "-?|help", "v|verbose", "-x:debug", nullptr};
const char* const EveryKindTable[] = {"o:output", "f?file", "n+name", "l*list", "q",
                                      "-x:debug", " :blank", "\xE9|accent", "h|help", nullptr};

bool inside(const char* p, const std::vector<std::string>& words) {
  for (const std::string& w : words) {
    if (p >= w.c_str() && p <= w.c_str() + w.size()) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool every_kind = data[0] & 1;
  const char* name = (data[0] & 2) ? "KELMO.EXE" : "./build/kelmo";
  // Words are separated by zero bytes, as the host hands them to main.
  std::vector<std::string> words;
  std::string current;
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0) {
      words.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  words.push_back(current);
  if (words.size() > 64) words.resize(64);
  std::vector<const char*> args;
  for (const std::string& w : words) args.push_back(w.c_str());
  args.push_back(nullptr);
  const int count = static_cast<int>(words.size());

  OptionParser* parser = option_parser_create(name, every_kind ? EveryKindTable : ProgramTable);
  // Each call consumes a word or one letter of one, so this many calls always
  // reach the end; more would be a parser that never finishes.
  size_t bound = words.size() + 2;
  for (const std::string& w : words) bound += w.size();
  size_t calls = 0;
  int result;
  do {
    const char* value = nullptr;
    result = option_parser_next(parser, count, args.data(), &value);
    if (value && !inside(value, words)) std::abort();
    if (result < -3 || result > 255) std::abort();
    const int index = option_parser_index(parser);
    if (index < 0 || index > count) std::abort();
    if (++calls > bound) std::abort();
  } while (result != 0);

  static std::FILE* sink = std::fopen("/dev/null", "w");
  if (option_parser_usage(parser, words[0].c_str(), sink) != 1) std::abort();
  option_parser_free(parser);
  return 0;
}
