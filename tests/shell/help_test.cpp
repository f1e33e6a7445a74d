// Help at start-up, the help commands and the product information dialog.
#include <gtest/gtest.h>

#include <QtCore/qnamespace.h>
#include <filesystem>
#include <string>

#include "../../src/platform/help/helplib.h"
#include "../../src/platform/help/helptest.h"
#include "../../src/resources/ids.h"
#include "shell_fixture.h"

namespace {

using shell_test::ShellRunTest;

// Builds the list of panel numbers by hand, 8 + 8 + 7 + 6 + 9 = 38, so a panel added to or taken
// from the library needs the same change in these ranges.
TEST(HelpLibraryTest, EveryPanelTheProgramNamesHasTextAndEveryLinkLeadsToAPanel) {
  const std::string text = shell_test::read_file(KELMO_HELP_LIBRARY);
  ASSERT_FALSE(text.empty());
  const help::Library lib = help::parse_library(text);
  EXPECT_EQ(lib.title, "Help for Directory Comparison");
  std::vector<unsigned> wanted;
  for (unsigned n = 511; n <= 518; ++n) wanted.push_back(n);
  for (unsigned n = 520; n <= 527; ++n) wanted.push_back(n);
  for (unsigned n = 531; n <= 537; ++n) wanted.push_back(n);
  for (unsigned n : {541u, 542u, 551u, 552u, 561u, 562u}) wanted.push_back(n);
  for (unsigned n = 571; n <= 579; ++n) wanted.push_back(n);
  for (unsigned n : wanted) {
    SCOPED_TRACE(n);
    const help::Panel* panel = lib.find(n);
    // A missing panel ends the test here, since the next two checks dereference the pointer.
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->title.empty());
    EXPECT_FALSE(panel->paragraphs.empty());
  }
  // With each wanted number found above, equal counts mean the library holds no panel beyond the
  // list.
  EXPECT_EQ(lib.panels.size(), wanted.size());
  for (const help::Panel& panel : lib.panels)
    for (const help::Paragraph& para : panel.paragraphs)
      for (const help::Span& span : para.spans) {
        // A link of zero marks a span that leads nowhere, so it is not looked up.
        if (span.link) {
          EXPECT_NE(lib.find(span.link), nullptr) << panel.number << " links to " << span.link;
        }
      }
}

using HelpRunTest = ShellRunTest;

// Unlike the tests below, this one copies no library into dir_ before the start.
TEST_F(HelpRunTest, MissingLibraryShowsOneBoxAndHelpCommandsDoNothing) {
  ASSERT_EQ(start({}), 1);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "Unable to initialise help system");
  EXPECT_EQ(boxes_[0].caption, "Directory Comparison");
  EXPECT_EQ(boxes_[0].style, 0x5040u);
  // The box comes once the main window is on the screen.
  EXPECT_TRUE(boxes_[0].frame_visible);
  EXPECT_EQ(HelpInstance, 0u);

  // Emptied first, so that a beep from the start-up cannot be taken for one from the four
  // commands.
  dos::clear_beep_log();
  for (USHORT id : {IDM_HELP_INDEX, IDM_HELP_GENERAL, IDM_HELP_USING, IDM_HELP_KEYS}) command(id);
  EXPECT_TRUE(dos::beep_log().empty());
  // Still the one box from the start-up: the commands added none of their own.
  EXPECT_EQ(boxes_.size(), 1u);
  // The program runs on.
  EXPECT_TRUE(WinIsWindowVisible(MainFrame));
}

TEST_F(HelpRunTest, HelpCommandsOpenTheirPanels) {
  // The copy has to be in place before start(), because the library is opened during start-up.
  std::filesystem::copy_file(KELMO_HELP_LIBRARY, dir_ + "/KELMO.HLP");
  ASSERT_EQ(start({}), 1);
  EXPECT_TRUE(boxes_.empty());
  ASSERT_NE(HelpInstance, 0u);
  const HWND help = HelpInstance;
  EXPECT_NE(help_test::library_path(help).find("KELMO.HLP"), std::string::npos);

  command(IDM_HELP_INDEX);
  EXPECT_TRUE(help_test::viewer_visible(help));
  EXPECT_TRUE(help_test::index_visible(help));
  EXPECT_EQ(help_test::viewer_title(help), "Help for Directory Comparison");

  // last_panel() tells just the latest panel, so each command is checked before the next one is
  // sent.
  command(IDM_HELP_GENERAL);
  EXPECT_EQ(help_test::last_panel(help), PANEL_MAIN_EXT);
  command(IDM_HELP_USING);
  EXPECT_EQ(help_test::last_panel(help), help_test::kUsingHelpPanel);
  command(IDM_HELP_KEYS);
  EXPECT_EQ(help_test::last_panel(help), PANEL_KEYS);
  help_test::close_viewer(help);
  EXPECT_FALSE(help_test::viewer_visible(help));
}

// Calls the hook directly first, to see its return value for each kind of request, then through
// the window system.
TEST_F(HelpRunTest, HelpHookShowsThePanelOfWindowHelpOnly) {
  std::filesystem::copy_file(KELMO_HELP_LIBRARY, dir_ + "/KELMO.HLP");
  ASSERT_EQ(start({}), 1);
  ASSERT_NE(HelpInstance, 0u);
  EXPECT_TRUE(HelpHook(session_.anchor, HLPM_WINDOW, 552, 415, nullptr));
  EXPECT_EQ(help_test::last_panel(HelpInstance), 552);
  EXPECT_FALSE(HelpHook(session_.anchor, HLPM_MENU, 573, 1001, nullptr));
  EXPECT_FALSE(HelpHook(session_.anchor, HLPM_FRAME, 100, 0, nullptr));
  // Still 552: the two refused requests, for 573 and 100, changed nothing in the viewer.
  EXPECT_EQ(help_test::last_panel(HelpInstance), 552);
  // The start-up installed it: the window system's help requests reach it.
  EXPECT_TRUE(WinCallHelpHook(session_.anchor, HLPM_WINDOW, 542, 405, nullptr));
  // 542 differs from the 552 shown before, so this result cannot be left over from the direct
  // call.
  EXPECT_EQ(help_test::last_panel(HelpInstance), 542);

  // Without a help instance the hook lets the help manager go on.
  const HWND saved = HelpInstance;
  // HelpInstance is global state that the hook reads at each call. It is put back below so the
  // rest of the run has the real handle again.
  HelpInstance = 0;
  EXPECT_FALSE(HelpHook(session_.anchor, HLPM_WINDOW, 552, 415, nullptr));
  HelpInstance = saved;
}

TEST_F(HelpRunTest, HelpKeyInDirectoryBoxShowsItsPanel) {
  std::filesystem::copy_file(KELMO_HELP_LIBRARY, dir_ + "/KELMO.HLP");
  ASSERT_EQ(start({}), 1);
  ASSERT_NE(HelpInstance, 0u);
  // F1 in the left directory box goes through the hook to the box's panel.
  HWND box = WinWindowFromID(MainClient, ID_DIRBOX_LEFT);
  // The focus goes to the entry field inside the box, where a user would be typing, and the
  // messages this causes are handled before the key is sent.
  WinSetFocus(HWND_DESKTOP, WinWindowFromID(box, CBID_EDIT));
  pm::run_until_idle();
  EXPECT_TRUE(help_test::help_key(WinWindowFromID(box, CBID_EDIT)));
  pm::run_until_idle();
  EXPECT_EQ(help_test::last_panel(HelpInstance), 552);
}

TEST_F(HelpRunTest, ProductInformationClosesOnOkAndOnEscape) {
  struct Case {
    const char* how;
    bool escape;
  };
  // Each way of closing gets a run of its own, from start() to quit().
  for (const Case& c : {Case{"OK", false}, Case{"Escape", true}}) {
    SCOPED_TRACE(c.how);
    ASSERT_EQ(start({}), 1);
    HWND seen = 0;
    USHORT seen_id = 0;
    // Set before the command is sent, because the handler has to answer the dialog while the
    // command is still being carried out.
    pm::set_dialog_handler([&](HWND dialog) {
      seen = dialog;
      seen_id = WinQueryWindowUShort(dialog, QWS_ID);
      if (c.escape)
        pm::press_key(dialog, Qt::Key_Escape);
      else
        pm::click(WinWindowFromID(dialog, ID_DLG_OK), 5, 5);
    });
    command(IDM_PRODUCT_INFO);
    // Shows that the handler ran; with seen still 0 the checks below would say nothing about the
    // dialog.
    ASSERT_NE(seen, 0u);
    EXPECT_EQ(seen_id, ID_DLG_PRODUCTINFO);
    // The handle is no longer valid, so the dialog was destroyed and not merely hidden.
    EXPECT_FALSE(WinIsWindow(session_.anchor, seen));
    EXPECT_TRUE(WinIsWindowVisible(MainFrame));
    // The handler refers to locals of this pass, so it must not outlive them.
    pm::set_dialog_handler(nullptr);
    quit();
  }
}

}  // namespace
