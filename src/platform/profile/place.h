// Where a program keeps its profile on this host.
#pragma once

#include <string>

namespace kelmo::profile {

// The profile file_name in the current directory when an entry of that name is
// there (a profile kept beside the user's work, as older versions did);
// otherwise $XDG_CONFIG_HOME/folder/file_name, or ~/.config/folder/file_name
// where XDG_CONFIG_HOME is unset, empty or not absolute. Empty when neither
// variable names a place.
std::string profile_place(const std::string& folder, const std::string& file_name);

// Makes the folders above a file path (mode 0700 for new ones, as settings are
// the user's own); true when the folder holding the file is there.
bool make_folders_above(const std::string& file_path);

}  // namespace kelmo::profile
