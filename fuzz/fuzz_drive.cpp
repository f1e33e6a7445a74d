/*
 * Backs drive D: with one temporary directory per process, made on first use by either function
 * and emptied, not recreated, between inputs.
 */
#include "fuzz_drive.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "doscalls.h"

namespace fuzzdrive {

const std::string& root() {
  static const std::string path = [] {
    // fuzz/run names a folder of its own and removes it after the run.
    const char* base = getenv("KELMO_FUZZ_TMP");
    static std::string templ = std::string(base && *base ? base : "/dev/shm") + "/kelmo-fuzz-XXXXXX";
    // mkdtemp fills in the X's in place, so the template must be writable storage.
    const char* made = mkdtemp(templ.data());
    if (!made) {
      static char fallback[] = "/tmp/kelmo-fuzz-XXXXXX";
      made = mkdtemp(fallback);
    }
    if (!made) std::abort();
    char real[PATH_MAX];
    // Callers compare this root with getcwd results, which contain no symbolic links.
    if (!realpath(made, real)) std::abort();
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
