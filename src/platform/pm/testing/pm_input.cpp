// The input seams of pmtest.h: key presses, typing, clicks and menu choices
// made through Qt's test events, so they take the same road as a user's. Only
// tests link this; the program itself never needs Qt's test library.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QWindow>
#include <QTest>
#include <string>

#include "../pm_core.h"
#include "../pm_internal.h"
#include "../pmtest.h"

namespace pm {

namespace {

QWidget* key_target(HWND hwnd) {
  QWidget* w = detail::peer(hwnd);
  while (w && w->focusProxy()) w = w->focusProxy();
  return w;
}

}  // namespace

void press_key(HWND hwnd, int qtKey, int qtModifiers, const std::string& text) {
  QWidget* w = nullptr;
  if (hwnd) {
    w = key_target(hwnd);
    if (!w) return;
  }
  const auto mods = Qt::KeyboardModifiers(qtModifiers);
  std::string typed = text;
  // A keyboard's Shift gives the capital letter.
  if (typed.empty() && qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z && !(mods & (Qt::ControlModifier | Qt::AltModifier)))
    typed = std::string(1, static_cast<char>((mods & Qt::ShiftModifier) ? qtKey : qtKey - Qt::Key_A + 'a'));
  if (typed.empty()) {
    QTest::keyPress(w, Qt::Key(qtKey), mods);
    QTest::keyRelease(w, Qt::Key(qtKey), mods);
  } else {
    if (!w) w = QApplication::activePopupWidget() ? QApplication::activePopupWidget() : QApplication::focusWidget();
    if (!w) return;
    const QString t = QString::fromUtf8(typed.c_str());
    QTest::sendKeyEvent(QTest::Press, w, Qt::Key(qtKey), t, mods);
    QTest::sendKeyEvent(QTest::Release, w, Qt::Key(qtKey), t, mods);
  }
}

void type_text(HWND hwnd, const std::string& text) {
  QWidget* w = hwnd ? key_target(hwnd) : QApplication::focusWidget();
  if (!w) return;
  QTest::keyClicks(w, QString::fromUtf8(text.c_str()));
}

void click(HWND hwnd, LONG x, LONG y, bool rightButton) {
  QWidget* w = detail::peer(hwnd);
  if (!w) return;
  const QPoint p = detail::qt_point(hwnd, x, y);
  QWidget* target = w->childAt(p);
  if (!target) target = w;
  const QPoint local = target == w ? p : target->mapFrom(w, p);
  QTest::mouseClick(target, rightButton ? Qt::RightButton : Qt::LeftButton, Qt::KeyboardModifiers(), local);
}

BOOL choose_menu_item(HWND menu, USHORT id) {
  QMenu* shown = nullptr;
  QAction* action = nullptr;
  if (!core::choosable_item(menu, id, &shown, &action)) return FALSE;
  if (shown) {
    const QPoint c = shown->actionGeometry(action).center();
    QTest::mouseMove(shown, c);
    QTest::mouseClick(shown, Qt::LeftButton, Qt::KeyboardModifiers(), c);
    return TRUE;
  }
  action->trigger();
  return TRUE;
}

BOOL click_progress_cancel() {
  QWidget* box = detail::progress_window();
  QPushButton* b = detail::progress_cancel_button();
  if (!box || !b || !b->isEnabled()) return FALSE;
  QWindow* handle = box->windowHandle();
  if (!handle) {
    QTest::mouseClick(b, Qt::LeftButton);
    return TRUE;
  }
  // Through the progress window, as the window system delivers a click: an
  // open popup menu sees it first.
  QTest::mouseClick(handle, Qt::LeftButton, Qt::NoModifier, b->mapTo(box, b->rect().center()));
  return TRUE;
}

}  // namespace pm
