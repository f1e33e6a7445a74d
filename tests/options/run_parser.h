// Runs a parser over a word list the way a caller's option loop does and keeps
// what it returned, the final index and everything written to stderr.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "option_parser.h"

// The program's own option table: help under two letters, a verbose flag and a
// hidden debug option that needs a value.
inline const char* const ProgramTable[] = {"h|help", "-?|help", "v|verbose", "-x:debug", nullptr};

struct ParseRun {
  std::vector<std::string> steps;  // "v", "x=5", "-1=q", ...
  int index = -1;
  std::string err;
};

// Letters as themselves, negative results as numbers; "=value" when a value came back.
inline std::string step_text(int result, const char* value) {
  std::string text = result > 0 ? std::string(1, static_cast<char>(result)) : std::to_string(result);
  if (value) text += "=" + std::string(value);
  return text;
}

inline ParseRun run_parser(const char* const* table, const char* name,
                           const std::vector<std::string>& words) {
  std::vector<const char*> args;
  for (const std::string& w : words) args.push_back(w.c_str());
  args.push_back(nullptr);

  ParseRun run;
  testing::internal::CaptureStderr();
  OptionParser* p = option_parser_create(name, table);
  for (int calls = 0;; calls++) {
    if (calls == 64) {
      run.steps.push_back("<no end>");
      break;
    }
    const char* value = "<stale>";
    int result = option_parser_next(p, static_cast<int>(words.size()), args.data(), &value);
    if (result == 0) {
      if (value) run.steps.push_back(step_text(0, value));  // the end carries no value
      break;
    }
    run.steps.push_back(step_text(result, value));
  }
  run.index = option_parser_index(p);
  option_parser_free(p);
  run.err = testing::internal::GetCapturedStderr();
  return run;
}
