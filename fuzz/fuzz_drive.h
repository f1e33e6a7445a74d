// A temporary directory mapped as drive D: for the fuzzers that touch files.
#pragma once

#include <string>

namespace fuzzdrive {

// Creates the directory once and maps D: onto it; returns its canonical host path.
const std::string& root();
// Removes everything below the root.
void clear();

}  // namespace fuzzdrive
