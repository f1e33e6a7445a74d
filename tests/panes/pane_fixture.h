// The start-up the shell does for the panes (window system, resources, icons,
// ContClass, a main frame with its client, a help instance stand-in and the
// two directory boxes), and a fixture with two fresh panes over a temporary
// drive whose folders L and R are the left and right directories.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/owned_dirs.h"
#include "doscalls.h"
#include "helpmgr.h"
#include "ids.h"
#include "model.h"
#include "panes.h"
#include "pmtest.h"
#include "program_state.h"

namespace panetest {

inline constexpr char DRIVE = 'P';

// A message the stand-in windows received.
struct Seen {
  ULONG msg;
  MPARAM mp1;
  MPARAM mp2;
};
std::vector<Seen>& client_messages();  // the main client's
std::vector<Seen>& help_messages();    // the help instance's
std::vector<std::string>& message_boxes();

// HM_DISPLAY_HELP panels the help instance was asked for, oldest first.
std::vector<int> help_panels();

class PaneTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Destroys both panes (if any) and creates them again.
  void make_panes();
  void destroy_panes();

  // Host path of a file of the left ('L') or right ('R') folder.
  std::string host(char folder, const std::string& name) const;
  void write(char folder, const std::string& name, const std::string& content, long mtime = 0);
  std::string read(char folder, const std::string& name) const;
  bool exists(char folder, const std::string& name) const;

  // Points a side's slot at a folder ("P:\L"); an empty folder clears it.
  void set_slot(int side, const char* folder);
  // Loads a side's directory as the main window does: ring record, scan,
  // clear, prepare, fill. The record also becomes the directory box text.
  DirRecord* load(int side);
  // Marks first compared against second (both listings) and reloads first's pane.
  void compare(int side);

  HWND cnr(int side) const { return side == SIDE_LEFT ? left_cnr : right_cnr; }
  PaneRecord* record(int side, const char* name) const;
  std::vector<std::string> names(int side) const;  // in container order
  std::vector<std::string> selected(int side) const;
  void select(int side, const char* name, bool on = true);
  ULONG record_count(int side) const;
  CNRINFO info(int side) const;
  // Beeps of this frequency and duration since the test began.
  int beeps(ULONG frequency, ULONG duration) const;

  std::string root;
  HWND left = 0, right = 0, left_cnr = 0, right_cnr = 0;
};

}  // namespace panetest
