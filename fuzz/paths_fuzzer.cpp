// Path completion and drive-path resolution with any text: build_path never
// overruns its buffer and leaves it alone when it fails; a drive path never
// leads outside its drive's root.
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "doscalls.h"
#include "fuzz_drive.h"
#include "model.h"

namespace {

bool under(const std::string& path, const std::string& root) {
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          path[root.size()] == '/');
}

void check_build_path(const uint8_t* data, size_t size) {
  // First byte: drive number (-2 to 29); then the slot's directory part up to a
  // zero byte; the rest is the typed text.
  PathSlot slot{};
  slot.drive = static_cast<int32_t>(data[0] % 32) - 2;
  size_t i = 1;
  size_t dir_len = 0;
  slot.path[0] = static_cast<char>('@' + (slot.drive & 31));
  slot.path[1] = ':';
  while (i < size && data[i] != 0 && dir_len < SLOT_PATH_SIZE - 3) {
    slot.path[2 + dir_len++] = static_cast<char>(data[i++]);
  }
  slot.path[2 + dir_len] = '\0';
  slot.dir = slot.path + 2;
  if (i < size) ++i;

  // Room for 260 characters and the terminator, plus guard bytes behind it.
  char buffer[FULL_PATH_MAX + 1 + 16];
  std::memset(buffer, 0x5a, sizeof buffer);
  size_t text_len = 0;
  while (i < size && data[i] != 0 && text_len < FULL_PATH_MAX) buffer[text_len++] = static_cast<char>(data[i++]);
  buffer[text_len] = '\0';
  char before[sizeof buffer];
  std::memcpy(before, buffer, sizeof buffer);

  int rc = build_path(buffer, &slot);
  for (size_t g = FULL_PATH_MAX + 1; g < sizeof buffer; ++g) {
    if (buffer[g] != 0x5a) std::abort();
  }
  if (rc == -1) {
    if (std::memcmp(buffer, before, sizeof buffer) != 0) std::abort();
    return;
  }
  if (rc != 1) std::abort();
  size_t len = strnlen(buffer, FULL_PATH_MAX + 1);
  if (len > FULL_PATH_MAX) std::abort();
  if (buffer[1] != ':') std::abort();
  // A relative text keeps its own bytes at the end of the result.
  if (len < text_len || std::memcmp(buffer + len - text_len, before, text_len) != 0) std::abort();
}

void check_resolution(const std::string& text) {
  const std::string& root = fuzzdrive::root();
  std::string drive_text = "D:" + text;
  std::string host = dos::host_path(drive_text);
  // Empty: the text cannot be resolved (a component too long, say).
  if (!host.empty() && !under(host, root)) std::abort();

  if (DosSetDefaultDisk(4) != NO_ERROR) std::abort();
  if (DosSetCurrentDir(text.c_str()) == NO_ERROR) {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd) || !under(cwd, root)) std::abort();
    ULONG room = 0;
    DosQueryCurrentDir(4, nullptr, &room);
    std::string dir(room, '\0');
    if (room == 0 || DosQueryCurrentDir(4, reinterpret_cast<PBYTE>(dir.data()), &room) != NO_ERROR)
      std::abort();
    // The current directory reads back as a path that leads to the same place.
    std::string again = dos::host_path("D:\\" + std::string(dir.c_str()));
    if (again != cwd) std::abort();
  }
  DosSetCurrentDir("D:\\");
  // A relative text too: the search pattern and the stat go the same way.
  DOSSTAT st;
  (void)DosStat(text.c_str(), &st);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string& root = fuzzdrive::root();
  std::filesystem::create_directories(root + "/Data/sub");
  std::filesystem::create_directories(root + "/data");
  std::filesystem::create_directories(root + "/a b/c.d");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  check_build_path(data, size);
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  text = text.c_str();  // the services take zero-terminated texts
  check_resolution(text);
  return 0;
}
