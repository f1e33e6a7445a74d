// Shared helpers of the shell tests: a temporary start directory made current
// through the base services, profile access, and a start-up run in-process.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../src/platform/dos/doscalls.h"
#include "../../src/platform/pm/pmtest.h"
#include "../../src/platform/profile/prfcalls.h"
#include "../../src/resources/program_state.h"
#include "../support/owned_dirs.h"
#include "shell.h"

namespace shell_test {

// A start directory of a test, also removed when the process ends without
// reaching the test's TearDown (as the program ends it on a fatal error, or a
// crash or a timeout does), but not by a forked child that ends.
inline std::string make_temp_dir() { return owned_dirs::make("/tmp/kelmo-shell-XXXXXX"); }

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline bool file_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A 36-byte window position record as the profile stores it.
inline std::vector<unsigned char> winpos_bytes(uint32_t fl, int32_t cy, int32_t cx, int32_t y, int32_t x) {
  std::vector<unsigned char> bytes(36, 0);
  const uint32_t words[5] = {fl, static_cast<uint32_t>(cy), static_cast<uint32_t>(cx), static_cast<uint32_t>(y),
                             static_cast<uint32_t>(x)};
  for (int i = 0; i < 5; ++i)
    for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<unsigned char>(words[i] >> (8 * b));
  return bytes;
}

inline uint32_t le32(const std::vector<unsigned char>& bytes, size_t offset) {
  return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

// Every test runs in a fresh start directory of its own, made current as the
// program sees it, with no help library on the HELP path.
class StartDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    ASSERT_FALSE(dir_.empty());
    ASSERT_EQ(DosSetDefaultDisk(3), 0u);
    ASSERT_EQ(DosSetCurrentDir(dos::drive_path(dir_).c_str()), 0u);
    unsetenv("HELP");
    // A profile written without one in the start folder stays in the test's own tree.
    setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
    set_program_name("kelmo");
  }

  std::string xdg_ini_path() const { return dir_ + "/config/kelmo/KELMO.INI"; }

  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // The profile the helpers below read and write: the start directory's
  // unless a test names another.
  std::string ini_path() const { return ini_.empty() ? dir_ + "/KELMO.INI" : ini_; }
  // An empty profile in the start directory, which the program then uses.
  void keep_profile_here() { std::ofstream(dir_ + "/KELMO.INI").flush(); }

  // Profile access through the profile manager, as another program would.
  void write_data(const char* key, const std::vector<unsigned char>& bytes) {
    HINI ini = PrfOpenProfile(0, ini_path().c_str());
    ASSERT_NE(ini, 0u);
    ASSERT_TRUE(PrfWriteProfileData(ini, "KELMO", key, const_cast<unsigned char*>(bytes.data()),
                                    static_cast<ULONG>(bytes.size())));
    PrfCloseProfile(ini);
  }
  void write_text(const char* key, const char* text) {
    HINI ini = PrfOpenProfile(0, ini_path().c_str());
    ASSERT_NE(ini, 0u);
    ASSERT_TRUE(PrfWriteProfileString(ini, "KELMO", key, text));
    PrfCloseProfile(ini);
  }
  // The value's bytes, or false when the key is missing.
  bool read_data(const char* key, std::vector<unsigned char>* bytes) {
    HINI ini = PrfOpenProfile(0, ini_path().c_str());
    if (!ini) return false;
    ULONG size = 0;
    bool found = PrfQueryProfileSize(ini, "KELMO", key, &size);
    if (found) {
      bytes->assign(size, 0);
      found = PrfQueryProfileData(ini, "KELMO", key, bytes->data(), &size);
    }
    PrfCloseProfile(ini);
    return found;
  }
  bool read_text(const char* key, std::string* text) {
    std::vector<unsigned char> bytes;
    if (!read_data(key, &bytes)) return false;
    text->assign(bytes.begin(), bytes.end());
    while (!text->empty() && text->back() == '\0') text->pop_back();
    return true;
  }

  std::string dir_;
  std::string ini_;
};

struct Box {
  std::string text;
  std::string caption;
  ULONG style;
  bool frame_visible;
};

// Runs the start-up in-process: shell_start, then the caller looks and acts,
// then quit() posts WM_QUIT and runs the loop and the shutdown.
class ShellRunTest : public StartDirTest {
 protected:
  void SetUp() override {
    StartDirTest::SetUp();
    pm::set_message_box_handler([this](const std::string& text, const std::string& caption, ULONG style) {
      boxes_.push_back(Box{text, caption, style, MainFrame != 0 && WinIsWindowVisible(MainFrame) != 0});
      return static_cast<ULONG>(MBID_OK);
    });
  }

  void TearDown() override {
    if (running_) quit();
    pm::set_message_box_handler(nullptr);
    pm::set_dialog_handler(nullptr);
    StartDirTest::TearDown();
  }

  // The words after the program name. Returns shell_start's result.
  int start(const std::vector<std::string>& args) {
    words_.clear();
    words_.push_back("kelmo");
    for (const std::string& a : args) words_.push_back(a);
    argv_.clear();
    for (std::string& w : words_) argv_.push_back(w.data());
    argv_.push_back(nullptr);
    const int result = shell_start(static_cast<int>(words_.size()), argv_.data(), &session_);
    running_ = result == 1;
    if (running_) pm::run_until_idle();
    return result;
  }

  void quit() {
    running_ = false;
    WinPostMsg(MainClient, WM_QUIT, MPVOID, MPVOID);
    shell_message_loop(&session_);
    shell_shutdown(&session_);
  }

  void command(USHORT id) {
    WinSendMsg(MainClient, WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    pm::run_until_idle();
  }

  ShellSession session_{};
  bool running_ = false;
  std::vector<std::string> words_;
  std::vector<char*> argv_;
  std::vector<Box> boxes_;
};

}  // namespace shell_test
