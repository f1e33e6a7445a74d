#include "fuzz_drive.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../tests/support/owned_dirs.h"
#include "doscalls.h"

namespace fuzzdrive {

const std::string& root() {
  static const std::string path = [] {
    // fuzz/run names a folder of its own and removes it after the run; the
    // folder also goes when a fuzzer run alone ends, by a crash too.
    const char* base = getenv("KELMO_FUZZ_TMP");
    std::string made = owned_dirs::make(std::string(base && *base ? base : "/dev/shm") + "/kelmo-fuzz-XXXXXX");
    if (made.empty()) made = owned_dirs::make("/tmp/kelmo-fuzz-XXXXXX");
    if (made.empty()) std::abort();
    char real[PATH_MAX];
    if (!realpath(made.c_str(), real)) std::abort();
    if (!dos::map_drive('D', real)) std::abort();
    return std::string(real);
  }();
  return path;
}

void clear() {
  std::error_code ec;
  // Only the root's children go; the root itself must stay because D: remains mapped to it.
  for (const auto& e : std::filesystem::directory_iterator(root(), ec)) {
    std::filesystem::remove_all(e.path(), ec);
  }
}

}  // namespace fuzzdrive
