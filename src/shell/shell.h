// The application shell: the entry point with its command line, the window
// classes, the main frame, help, the message loop and the orderly shutdown,
// and the settings profile.
#pragma once

#include <cstddef>

#include "../platform/pm/pmwin.h"

// The entry point: returns the process exit status (0 after a normal run or
// the help usage, 8 after a command-line error). Start-up failures after a
// message box end the process with exit(8).
int kelmo_main(int argc, char** argv);

// The same life in three steps, for callers that drive the message loop
// themselves. shell_start returns 1 when the main window is up and the loop
// should run; otherwise -1 with the exit status in status.
struct ShellSession {
  HAB anchor;
  HMQ queue;
  int status;
};
int shell_start(int argc, char** argv, ShellSession* session);
void shell_message_loop(ShellSession* session);
// Releases help, restores the start directory, saves the settings (unless an
// argument was given) and destroys everything start-up created. Returns 0.
int shell_shutdown(ShellSession* session);

// The HK_HELP hook: window help shows the panel named by the topic.
BOOL HelpHook(HAB anchor, SHORT mode, USHORT topic, USHORT subtopic, PRECTL position);

// Settings profile. load_settings returns 1 when a window position was read
// into position, -1 otherwise. save_settings returns the result of closing
// the profile, 0 when it cannot be opened.
int load_settings(HAB anchor, PSWP position);
int save_settings(HAB anchor, HWND frame);

// make_profile_name, make_profile_app and make_help_name are in program_state.h.

// Sets ProgramName from the program's file name: the text behind its last
// "\" or "/", cut to fit and zero-filled. Returns the offset of that text
// within file_name.
size_t set_program_name(const char* file_name);
