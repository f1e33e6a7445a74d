// Helpers shared by the built-in controls.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <cstring>

#include "pm_internal.h"
#include "pmwin.h"

namespace pm::ctl {

// Negative results are sign-extended to the full pointer width, so callers that
// compare with (PRECORDCORE)-1, (LONG)LONGFROMMR or (SHORT)SHORT1FROMMR all see -1.
inline MRESULT mr_long(long v) { return reinterpret_cast<MRESULT>(static_cast<intptr_t>(v)); }
inline MRESULT mr_bool(bool b) { return mr_long(b ? 1 : 0); }
inline long long_from_mp(MPARAM mp) { return static_cast<long>(static_cast<intptr_t>(reinterpret_cast<uintptr_t>(mp))); }
inline SHORT short1(MPARAM mp) { return static_cast<SHORT>(SHORT1FROMMP(mp)); }
inline SHORT short2(MPARAM mp) { return static_cast<SHORT>(SHORT2FROMMP(mp)); }

// The control widget of a window, when the window is of that control's class.
template <class W>
W* widget_of(HWND hwnd) {
  return dynamic_cast<W*>(detail::peer(hwnd));
}

// Window text of the program: bytes, shown as UTF-8.
inline QString from_bytes(const char* s) { return s ? QString::fromUtf8(s) : QString(); }

// Copies text into a caller's buffer of cch bytes, cut, always terminated.
// Returns the number of bytes copied without the terminator.
inline LONG copy_out(const QString& text, LONG cch, char* buf) {
  if (!buf || cch <= 0) return 0;
  const QByteArray bytes = text.toUtf8();
  LONG n = static_cast<LONG>(bytes.size());
  if (n > cch - 1) n = cch - 1;
  std::memcpy(buf, bytes.constData(), static_cast<size_t>(n));
  buf[n] = '\0';
  return n;
}

// WM_CHAR fields.
struct KeyMsg {
  USHORT fs;
  USHORT ch;
  USHORT vk;
};
inline KeyMsg key_of(MPARAM mp1, MPARAM mp2) { return KeyMsg{SHORT1FROMMP(mp1), SHORT1FROMMP(mp2), SHORT2FROMMP(mp2)}; }
inline bool is_vkey(const KeyMsg& k, USHORT vk) { return (k.fs & KC_VIRTUALKEY) && k.vk == vk; }

}  // namespace pm::ctl
