// Any profile file: opening and querying it never crashes, the values read
// fit the buffers given, and writing one setting never loses another.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "../tests/support/owned_dirs.h"
#include "iniformat.h"
#include "prfcalls.h"

using kelmo::profile::Document;
using kelmo::profile::Entry;
using kelmo::profile::ValueKind;

namespace {

std::string ProfilePath;

void write_file(const std::string& path, const uint8_t* data, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  close(fd);
}

std::string read_file(const std::string& path) {
  std::string out;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

struct Setting {
  std::string app, key;
  ValueKind kind;
  std::string value;
};

// Every setting a reader can reach: the first of equal keys counts.
std::vector<Setting> settings_of(const Document& doc) {
  std::vector<Setting> out;
  for (const auto& s : doc.sections()) {
    if (!s.named) continue;
    for (const Entry& e : s.entries) {
      if (e.raw) continue;
      const Entry* first = doc.find(s.name, e.key);
      if (first != &e) continue;
      out.push_back({s.name, e.key, e.kind, e.value});
    }
  }
  return out;
}

// Reads a setting back through the profile manager as the program would.
bool read_back(HINI h, const Setting& s) {
  // Empty names are never found through the manager, by its rule.
  if (s.app.empty() || s.key.empty()) return true;
  ULONG size = 0;
  if (!PrfQueryProfileSize(h, s.app.c_str(), s.key.c_str(), &size)) return false;
  std::vector<char> buf(size + 8, '\x5a');
  ULONG len = size;
  if (!PrfQueryProfileData(h, s.app.c_str(), s.key.c_str(), buf.data(), &len)) return false;
  if (len != size || buf[size] != '\x5a') return false;
  std::string got(buf.data(), s.kind == ValueKind::Text && len > 0 ? len - 1 : len);
  return got == s.value;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // fuzz/run names a folder of its own and removes it after the run; the
  // folder also goes when the fuzzer is run alone and ends, by a crash too.
  const char* base = getenv("KELMO_FUZZ_TMP");
  std::string dir = owned_dirs::make(std::string(base && *base ? base : "/dev/shm") + "/kelmo-fuzz-prf-XXXXXX");
  if (dir.empty()) dir = owned_dirs::make("/tmp/kelmo-fuzz-prf-XXXXXX");
  if (dir.empty()) std::abort();
  ProfilePath = dir + "/KELMO.INI";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  write_file(ProfilePath, data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The text form reads back as itself once written.
  Document doc = Document::parse(text);
  const std::string once = doc.serialize();
  Document again = Document::parse(once);
  if (again.serialize() != once) std::abort();
  std::vector<Setting> before = settings_of(doc);
  std::vector<Setting> reread = settings_of(again);
  if (before.size() != reread.size()) std::abort();
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i].app != reread[i].app || before[i].key != reread[i].key ||
        before[i].kind != reread[i].kind || before[i].value != reread[i].value)
      std::abort();
  }

  HINI h = PrfOpenProfile(0, ProfilePath.c_str());
  if (!h) std::abort();

  // The program's own queries with its own buffer sizes.
  char winpos[36];
  ULONG len = sizeof winpos;
  ULONG req = 36;
  if (PrfQueryProfileSize(h, "KELMO", "WINPOS", &req) && req == 36)
    PrfQueryProfileData(h, "KELMO", "WINPOS", winpos, &len);
  char dir_text[261];
  std::memset(dir_text, 0x5a, sizeof dir_text);
  ULONG got = PrfQueryProfileString(h, "KELMO", "LDIR", nullptr, dir_text, sizeof dir_text);
  if (got > sizeof dir_text || (got > 0 && dir_text[got - 1] != '\0')) std::abort();
  char font[32];
  got = PrfQueryProfileString(h, "KELMO", "FONT", nullptr, font, sizeof font);
  if (got > sizeof font || (got > 0 && font[got - 1] != '\0')) std::abort();

  for (const Setting& s : before) {
    if (!read_back(h, s)) std::abort();
  }

  // One write keeps every other setting as it was.
  if (PrfWriteProfileString(h, "KELMO", "LDIR", "C:\\fuzz dir")) {
    char check[261];
    if (PrfQueryProfileString(h, "KELMO", "LDIR", nullptr, check, sizeof check) == 0 ||
        std::strcmp(check, "C:\\fuzz dir") != 0)
      std::abort();
    for (const Setting& s : before) {
      if (s.app == "KELMO" && s.key == "LDIR") continue;
      if (!read_back(h, s)) std::abort();
    }
    // Nothing else appeared either: the file now holds the same settings.
    std::vector<Setting> after = settings_of(Document::parse(read_file(ProfilePath)));
    size_t expected = before.size() + 1;
    for (const Setting& s : before) expected -= (s.app == "KELMO" && s.key == "LDIR") ? 1 : 0;
    if (after.size() != expected) std::abort();
  } else {
    std::abort();
  }
  // And deleting one key removes only that key.
  if (!PrfWriteProfileString(h, "KELMO", "LDIR", nullptr)) std::abort();
  ULONG gone = 0;
  if (PrfQueryProfileSize(h, "KELMO", "LDIR", &gone)) std::abort();
  for (const Setting& s : before) {
    if (s.app == "KELMO" && s.key == "LDIR") continue;
    if (!read_back(h, s)) std::abort();
  }
  PrfCloseProfile(h);
  return 0;
}
