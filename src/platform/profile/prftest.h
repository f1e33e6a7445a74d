// Test seam of the profile manager.
#pragma once

#include <functional>
#include <string>

namespace kelmo::profile::testing {

// Called on every write once the new contents sit synced in the temporary
// file (its name, in the profile's directory), just before it is renamed over
// the profile. Returning false fails the write there. An empty hook removes it.
using CommitHook = std::function<bool(const std::string& temp_name)>;
void set_commit_hook(CommitHook hook);

}  // namespace kelmo::profile::testing
