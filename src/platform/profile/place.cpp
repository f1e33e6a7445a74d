/*
 * Picks the path for a profile and creates the folders above a path; the two functions share no
 * state.
 */
#include "place.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace kelmo::profile {

std::string profile_place(const std::string& folder, const std::string& file_name) {
  struct stat st;
  // lstat does not follow links, so even a dangling link of that name is chosen.
  if (lstat(file_name.c_str(), &st) == 0) return file_name;
  std::string base;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return std::string();
    base = std::string(home) + "/.config";
  }
  if (base.back() != '/') base += '/';
  return base + folder + "/" + file_name;
}

bool make_folders_above(const std::string& file_path) {
  const size_t end = file_path.find_last_of('/');
  if (end == std::string::npos || end == 0) return true;
  const std::string folder = file_path.substr(0, end);
  // For /a/b/p.ini this makes /a, then /a/b; starting at 1 skips the leading slash.
  for (size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
    const std::string part = at == std::string::npos ? folder : folder.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (at == std::string::npos) break;
  }
  // EEXIST is also reported for a plain file, hence this check.
  struct stat st;
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace kelmo::profile
