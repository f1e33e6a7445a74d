// The main window: the client of the main frame (class MainClass), its band,
// directory boxes, rename field and the two panes it creates, the option
// words' menu commands, the loading of directories and the keyboard focus.
#pragma once

#include "../platform/pm/pmwin.h"

// The MainClass window procedure; the shell registers the class with it.
MRESULT MainWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// Subclass procedures the main window installs on its children.
MRESULT DirectoryBoxProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT PaneSubclassProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT RenameFieldProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// Layout of the client's children; a null window does nothing. Return 1.
int place_band(HWND band);
int place_directory_box(HWND box);
int place_rename_field(HWND field, int side_code);

// A directory box's history list.
int fill_directory_box(HWND box);
int remember_directory(HWND box, const char* path);
int forget_directory(HWND box, const char* path);
