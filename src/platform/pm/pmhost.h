// Services this host adds to the window system: folder watches whose changes
// arrive as posted messages, and balloons that say in words why something was
// refused. A directory box also takes a folder dropped from a file manager: it
// shows the folder's drive path and tells its owner CBN_ENTER, as if typed.
#pragma once

#include "pmwin.h"

typedef ULONG HWATCH;

// mp2 of a watch's message.
#define FOLDER_CHANGED 1
#define FOLDER_GONE 2

// Watches a folder (drive path). Changes are gathered and posted to hwnd as msg
// with mp1 the watch and mp2 FOLDER_CHANGED, no sooner than 200 ms after the
// first change and within a second; a burst of changes gives one message per
// gathering. A folder removed, renamed or made unreadable gives one message
// with FOLDER_GONE, and the watch then sleeps until stopped. 0 when the folder
// cannot be watched.
HWATCH WinWatchFolder(HWND hwnd, ULONG msg, PCSZ pszFolder);
// WinWatchFolder for a folder and every folder below it, new ones too; a
// folder below that goes is a change, not FOLDER_GONE.
HWATCH WinWatchTree(HWND hwnd, ULONG msg, PCSZ pszFolder);
// TRUE when the system's limit of watches left folders of a tree unwatched
// (at the start or since): their changes are not followed.
BOOL WinWatchMissesFolders(HWATCH hwatch);
// Ends a watch; nothing more is posted for it. FALSE for an unknown watch.
BOOL WinStopWatch(HWATCH hwatch);
// Lets go of the changes the watch has been told of and not yet read: the
// caller's own, made just now and already known to it. Changes gathered
// before are still posted; a folder gone is still told. FALSE for an unknown
// watch.
BOOL WinSkipWatchChanges(HWATCH hwatch);

// Shows text in a small frameless window beside (or, for a large window, inside
// the lower edge of) the window hwndNear, for a few seconds or until the next
// key press. One balloon exists at a time; a new one replaces it. FALSE when
// hwndNear is not a shown window.
BOOL WinShowBalloon(HWND hwndNear, PCSZ pszText);

// From now on SIGTERM, SIGINT and SIGHUP end the program in order: a copy in
// progress stops and removes its temporary file, and WM_QUIT is posted. Call
// once the message queue exists.
BOOL WinQuitOnSignals();
