// The settings profile: window position, directories, pane font and option words.
#include <cstdint>
#include <cstring>

#include <string>

#include "../model/model.h"
#include "../model/option_words.h"
#include "../platform/dos/doscalls.h"
#include "../platform/profile/prfcalls.h"
#include "../resources/ids.h"
#include "../resources/program_state.h"
#include "shell.h"

namespace {

const ULONG WinposSize = 36;
const size_t DirTextSize = 261;  // at most 260 characters
const size_t FontTextSize = 32;  // at most 31 characters
const char DefaultFont[] = "8.System VIO";


void decode_swp(const unsigned char* bytes, PSWP swp) {
  swp->fl = get_le32(bytes + 0);
  swp->cy = static_cast<LONG>(get_le32(bytes + 4));
  swp->cx = static_cast<LONG>(get_le32(bytes + 8));
  swp->y = static_cast<LONG>(get_le32(bytes + 12));
  swp->x = static_cast<LONG>(get_le32(bytes + 16));
  swp->hwndInsertBehind = get_le32(bytes + 20);
  swp->hwnd = get_le32(bytes + 24);
  swp->ulReserved1 = get_le32(bytes + 28);
  swp->ulReserved2 = get_le32(bytes + 32);
}

void encode_swp(const SWP* swp, unsigned char* bytes) {
  put_le32(bytes + 0, swp->fl);
  put_le32(bytes + 4, static_cast<uint32_t>(swp->cy));
  put_le32(bytes + 8, static_cast<uint32_t>(swp->cx));
  put_le32(bytes + 12, static_cast<uint32_t>(swp->y));
  put_le32(bytes + 16, static_cast<uint32_t>(swp->x));
  put_le32(bytes + 20, swp->hwndInsertBehind);
  put_le32(bytes + 24, swp->hwnd);
  put_le32(bytes + 28, swp->ulReserved1);
  put_le32(bytes + 32, swp->ulReserved2);
}

void copy_cut(char* dst, const char* src, size_t max_chars) {
  size_t n = 0;
  while (n < max_chars && src[n] != '\0') {
    dst[n] = src[n];
    ++n;
  }
  dst[n] = '\0';
}

// A font text of the "size.face" form, such as "8.System VIO".
bool is_font_text(const char* text) {
  size_t digits = 0;
  long size = 0;
  while (text[digits] >= '0' && text[digits] <= '9' && digits < 4) {
    size = size * 10 + (text[digits] - '0');
    ++digits;
  }
  return digits > 0 && size > 0 && text[digits] == '.' && text[digits + 1] != '\0';
}

// A directory from the profile fills a side only when the command line left it
// empty. The profile keeps host paths; a drive path (as older versions kept it,
// upper-cased) is matched without case, and one that matches several folders
// is not loaded at all rather than opening the wrong one.
void load_directory_key(HINI profile, const char* app, const char* key, int side) {
  char text[DirTextSize];
  text[0] = '\0';
  const ULONG read = PrfQueryProfileString(profile, app, key, nullptr, text, sizeof text);
  if (read == 0 || text[0] == '\0') return;
  if (PathSlots[side].path[0] != '\0') return;
  std::string drive;
  if (text[0] == '/') {
    drive = dos::drive_path(text);
    if (drive.empty() || drive.size() > DirTextSize - 1) return;
    SideStarts[side].host = TRUE;
  } else {
    std::string host;
    const int found = dos::folder_ignoring_case(text, &host);
    if (found == -1) {
      copy_cut(SideStarts[side].unresolved, text, DirTextSize - 1);
      return;
    }
    if (found == 1) drive = dos::drive_path(host);
    if (drive.empty() || drive.size() > DirTextSize - 1) {
      drive = text;  // no such folder (now): the text as kept
    } else {
      SideStarts[side].host = TRUE;
    }
  }
  copy_cut(PathSlots[side].path, drive.c_str(), DirTextSize - 1);
  PathSlots[side].drive = static_cast<int32_t>(static_cast<unsigned char>(PathSlots[side].path[0])) - 64;
}

// The text of the top item of a directory box's list; empty when it has none.
void query_directory_box(USHORT id, char* text) {
  text[0] = '\0';
  HWND box = WinWindowFromID(MainClient, id);
  if (!box) return;
  const SHORT top = static_cast<SHORT>(SHORT1FROMMR(WinSendMsg(box, LM_QUERYTOPINDEX, MPVOID, MPVOID)));
  if (top == LIT_NONE) return;
  WinSendMsg(box, LM_QUERYITEMTEXT, MPFROM2SHORT(top, DirTextSize), MPFROMP(text));
  text[DirTextSize - 1] = '\0';
}

// The folder a side shows, as its box's list holds it, is the one to open at
// the next start. A folder entered again keeps its place in the list, so the
// top item stands in only when the side shows no folder of that list.
void query_side_folder(int side, USHORT id, char* text) {
  const PathSlot& slot = PathSlots[side];
  DOSSTAT st{};
  if (slot.drive != 0 && slot.path[0] != '\0' && DosStat(slot.path, &st) == NO_ERROR &&
      st.kind == DOSSTAT_DIRECTORY) {
    char shown[FOLDER_TEXT_SIZE];
    host_text_of(slot.path, shown);
    HWND box = WinWindowFromID(MainClient, id);
    const SHORT found = box ? static_cast<SHORT>(SHORT1FROMMR(WinSendMsg(
                                  box, LM_SEARCHSTRING, MPFROM2SHORT(LSS_CASESENSITIVE, LIT_FIRST), MPFROMP(shown))))
                            : LIT_NONE;
    if (found >= 0 && strlen(shown) < DirTextSize) {
      copy_cut(text, shown, DirTextSize - 1);
      return;
    }
  }
  query_directory_box(id, text);
}

// The font the pane's container carries itself (not inherited); 1 when it has one.
int query_pane_font(HWND frame, USHORT id, char* font) {
  HWND pane = WinWindowFromID(frame, id);
  if (!pane) return -1;
  HWND container = WinWindowFromID(pane, FID_CLIENT);
  if (!container) return -1;
  ULONG found_id = 0;
  const ULONG size = WinQueryPresParam(container, PP_FONTNAMESIZE, 0, &found_id, FontTextSize, font, QPF_NOINHERIT);
  if (size == 0) {
    font[0] = '\0';
    return -1;
  }
  font[size < FontTextSize ? size : FontTextSize - 1] = '\0';
  return font[0] != '\0' ? 1 : -1;
}

}  // namespace

int load_settings(HAB anchor, PSWP position) {
  char name[PROFILE_PATH_SIZE];
  // A profile not there yet is not made by reading: a run that saves nothing leaves none.
  const int place = make_profile_path(name, sizeof name, false);
  HINI profile = place == 1 ? PrfOpenProfile(anchor, name) : 0;
  if (!profile) {
    // A profile not there yet reads as an empty one; and the panes cannot
    // show a listing without a font.
    if (place == 0 || PaneFont[0] == '\0') copy_cut(PaneFont, DefaultFont, sizeof PaneFont - 1);
    return -1;
  }
  make_profile_app(name, sizeof name);

  int result = -1;
  ULONG size = WinposSize;
  if (PrfQueryProfileSize(profile, name, "WINPOS", &size) && size == WinposSize) {
    unsigned char bytes[WinposSize];
    ULONG length = sizeof bytes;
    if (PrfQueryProfileData(profile, name, "WINPOS", bytes, &length) && length == WinposSize) {
      decode_swp(bytes, position);
      result = 1;
    }
  }

  size = OPTIONS_DATA_SIZE;
  if (PrfQueryProfileSize(profile, name, "OPTIONS", &size) && size == OPTIONS_DATA_SIZE) {
    unsigned char bytes[OPTIONS_DATA_SIZE];
    ULONG length = sizeof bytes;
    if (PrfQueryProfileData(profile, name, "OPTIONS", bytes, &length) && decode_options(bytes, length) == 1) {
      OptionsLoaded = TRUE;
    }
  }

  load_directory_key(profile, name, "LDIR", SIDE_LEFT);
  load_directory_key(profile, name, "RDIR", SIDE_RIGHT);

  PaneFont[0] = '\0';
  char font[FontTextSize];
  font[0] = '\0';
  const ULONG read = PrfQueryProfileString(profile, name, "FONT", nullptr, font, sizeof font);
  // A damaged text would leave the panes without a font, unable to show a listing.
  if (read != 0 && is_font_text(font))
    copy_cut(PaneFont, font, sizeof PaneFont - 1);
  else
    copy_cut(PaneFont, DefaultFont, sizeof PaneFont - 1);

  PrfCloseProfile(profile);
  return result;
}

int save_settings(HAB anchor, HWND frame) {
  SWP position;
  std::memset(&position, 0, sizeof position);
  WinQueryWindowPos(frame, &position);
  if (position.fl & (SWP_MINIMIZE | SWP_MAXIMIZE)) {
    // The normal rectangle, so that a restart restores both state and size.
    position.x = WinQueryWindowUShort(frame, QWS_XRESTORE);
    position.y = WinQueryWindowUShort(frame, QWS_YRESTORE);
    position.cx = WinQueryWindowUShort(frame, QWS_CXRESTORE);
    position.cy = WinQueryWindowUShort(frame, QWS_CYRESTORE);
  }
  position.fl &= SWP_MINIMIZE | SWP_MAXIMIZE;

  char left[DirTextSize];
  char right[DirTextSize];
  char font[FontTextSize];
  query_side_folder(SIDE_LEFT, ID_DIRBOX_LEFT, left);
  query_side_folder(SIDE_RIGHT, ID_DIRBOX_RIGHT, right);
  int have_font = query_pane_font(frame, ID_PANE_LEFT, font);
  if (have_font != 1) have_font = query_pane_font(frame, ID_PANE_RIGHT, font);

  char name[PROFILE_PATH_SIZE];
  if (make_profile_path(name, sizeof name, true) != 1) return 0;
  HINI profile = PrfOpenProfile(anchor, name);
  if (!profile) return 0;
  make_profile_app(name, sizeof name);

  unsigned char bytes[WinposSize];
  encode_swp(&position, bytes);
  PrfWriteProfileData(profile, name, "WINPOS", bytes, sizeof bytes);
  PrfWriteProfileString(profile, name, "LDIR", left[0] ? left : nullptr);
  PrfWriteProfileString(profile, name, "RDIR", right[0] ? right : nullptr);
  PrfWriteProfileString(profile, name, "FONT", have_font == 1 ? font : nullptr);
  return PrfCloseProfile(profile) ? 1 : 0;
}
