// WC_STATIC (painted rectangles, text, icons) and WC_BUTTON (push buttons).
#include <QPainter>
#include <QPushButton>
#include <string>

#include "ctl_common.h"
#include "ctl_controls.h"

namespace pm::ctl {
namespace {

constexpr int kDefaultIconSide = 32;  // pixels, for an icon image without a size of its own

// The buffer is one byte longer than the reported length to hold the terminating zero. The string
// is then cut to the count really copied, and a count of zero or less gives an empty string.
std::string creation_text(HWND hwnd) {
  std::string text(static_cast<size_t>(WinQueryWindowTextLength(hwnd)) + 1, '\0');
  const LONG n = WinQueryWindowText(hwnd, static_cast<LONG>(text.size()), text.data());
  text.resize(static_cast<size_t>(n > 0 ? n : 0));
  return text;
}

// The foreground colour of the window's presentation parameters, if any.
bool foreground(HWND hwnd, QColor* color) {
  ULONG id = 0;
  LONG value = 0;
  // Both forms of the colour are asked for in one call. A result of 0 bytes means neither is set;
  // otherwise id tells whether value is a colour index or an RGB value.
  if (WinQueryPresParam(hwnd, PP_FOREGROUNDCOLORINDEX, PP_FOREGROUNDCOLOR, &id, sizeof value, &value, 0) == 0)
    return false;
  if (id == PP_FOREGROUNDCOLORINDEX) *color = detail::color_from_index(value);
  else *color = QColor::fromRgb(static_cast<QRgb>(value) & 0xFFFFFFu);
  return true;
}

// Paints one static control by its type. The text has two uses: for SS_ICON it names the image,
// for the text and group box types it is drawn. So every change of text_ must be followed by
// load_icon(), as in the constructor and set_text().
class StaticWidget : public QWidget {
 public:
  StaticWidget(HWND hwnd, QWidget* parent, ULONG style, std::string text)
      : QWidget(parent), hwnd_(hwnd), style_(style), text_(std::move(text)) {
    setFocusPolicy(Qt::NoFocus);
    load_icon();
  }
  void set_text(const char* text) {
    text_ = text ? text : "";
    load_icon();
    update();
  }
  const std::string& text() const { return text_; }
  // The low seven bits of the style choose the type; the DT_ alignment flags are tested on the
  // whole of style_.
  ULONG kind() const { return style_ & 0x7F; }
  // The first size the icon offers; an icon without sizes, such as a null one, counts as a square
  // of the default side.
  QSize icon_size() const {
    const QList<QSize> sizes = icon_.availableSizes();
    return sizes.isEmpty() ? QSize(kDefaultIconSide, kDefaultIconSide) : sizes.front();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QColor fg;
    // The colour is looked up at every paint and not kept, so a changed presentation parameter
    // needs no more than an update().
    const bool hasFg = foreground(hwnd_, &fg);
    switch (kind()) {
      case SS_BKGNDRECT:
        p.fillRect(rect(), hasFg ? fg : detail::color_from_index(CLR_PALEGRAY));
        break;
      case SS_FGNDRECT:
        p.fillRect(rect(), hasFg ? fg : palette().color(QPalette::WindowText));
        break;
      case SS_HALFTONERECT:
        p.fillRect(rect(), QBrush(hasFg ? fg : palette().color(QPalette::WindowText), Qt::Dense4Pattern));
        break;
      case SS_TEXT: {
        int flags = Qt::AlignLeft;
        if (style_ & DT_CENTER) flags = Qt::AlignHCenter;
        // Tested after DT_CENTER, so DT_RIGHT wins where both are set.
        if (style_ & DT_RIGHT) flags = Qt::AlignRight;
        if (style_ & DT_VCENTER) flags |= Qt::AlignVCenter;
        else if (style_ & DT_BOTTOM) flags |= Qt::AlignBottom;
        else flags |= Qt::AlignTop;
        if (style_ & DT_WORDBREAK) flags |= Qt::TextWordWrap;
        p.setPen(hasFg ? fg : palette().color(QPalette::WindowText));
        p.drawText(rect(), flags, from_bytes(text_.c_str()));
        break;
      }
      case SS_GROUPBOX: {
        const QFontMetrics fm(font());
        p.setPen(palette().color(QPalette::Mid));
        // The top edge lies half a text line down, so that the caption sits across it. The -1 on
        // the right and bottom keeps those lines inside the widget, as drawRect() reaches one
        // pixel past its rectangle.
        p.drawRect(rect().adjusted(0, fm.height() / 2, -1, -1));
        const QString t = from_bytes(text_.c_str());
        if (!t.isEmpty()) {
          const QRect tr(6, 0, fm.horizontalAdvance(t) + 4, fm.height());
          // Wipes out the piece of the frame behind the caption before the caption is drawn.
          p.fillRect(tr, palette().color(QPalette::Window));
          p.setPen(hasFg ? fg : palette().color(QPalette::WindowText));
          p.drawText(tr, Qt::AlignCenter, t);
        }
        break;
      }
      case SS_ICON:
        if (!icon_.isNull()) icon_.paint(&p, rect());
        break;
      default:
        break;
    }
  }

 private:
  void load_icon() {
    // Cleared first, so that a new text naming no pointer does not leave the old image. "#12" asks
    // for pointer 12, while "#" alone fails the length test.
    icon_ = QIcon();
    // "#<id>" names a registered pointer.
    if (kind() == SS_ICON && text_.size() > 1 && text_[0] == '#')
      icon_ = detail::registered_pointer_icon(static_cast<ULONG>(std::strtoul(text_.c_str() + 1, nullptr, 10)));
  }

  HWND hwnd_;
  ULONG style_;
  std::string text_;
  QIcon icon_;
};

// Answers the text messages from the widget and passes the rest on. Without a widget everything
// takes the default route.
MRESULT static_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  auto* w = widget_of<StaticWidget>(hwnd);
  if (!w) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  switch (msg) {
    case WM_CREATE: {
      SWP swp{};
      // An icon given no size takes the size of its image.
      if (w->kind() == SS_ICON && WinQueryWindowPos(hwnd, &swp) && swp.cx == 0 && swp.cy == 0) {
        const QSize s = w->icon_size();
        WinSetWindowPos(hwnd, 0, 0, 0, s.width(), s.height(), SWP_SIZE);
      }
      return nullptr;
    }
    case PMI_SETTEXT:
      w->set_text(static_cast<const char*>(mp1));
      return mr_bool(true);
    // mp1 points to a std::string that receives the text; null is answered with false.
    case PMI_QUERYTEXT:
      if (!mp1) return mr_bool(false);
      *static_cast<std::string*>(mp1) = w->text();
      return mr_bool(true);
    case WM_PRESPARAMCHANGED:
      // A repaint picks up the new colour, and the message still goes on to the default procedure.
      w->update();
      break;
    default:
      break;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

QWidget* make_static(HWND hwnd, QWidget* parent, ULONG style, PVOID) {
  return new StaticWidget(hwnd, parent, style, creation_text(hwnd));
}

// "~" marks the mnemonic; Qt spells it "&".
QString button_text(const std::string& text) {
  // A real "&" is doubled so that Qt shows it instead of taking it as a mark: "~Save & exit"
  // becomes "&Save && exit".
  QString out;
  const QString in = from_bytes(text.c_str());
  for (QChar ch : in) {
    if (ch == QLatin1Char('&')) out += QStringLiteral("&&");
    else if (ch == QLatin1Char('~')) out += QLatin1Char('&');
    else out += ch;
  }
  return out;
}

// Keeps the original bytes beside the Qt label, because the label is rewritten by button_text();
// PMI_QUERYTEXT must give back what was set. A click and the space key both end in report().
class ButtonWidget : public QPushButton {
 public:
  ButtonWidget(HWND hwnd, QWidget* parent, std::string text) : QPushButton(parent), hwnd_(hwnd) {
    set_text(std::move(text));
    // An auto-default button can become the default of a QDialog just by taking the focus. Here
    // the style alone decides, in make_button().
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, [this] { report(); });
  }
  void set_text(std::string text) {
    text_ = std::move(text);
    setText(button_text(text_));
  }
  const std::string& text_bytes() const { return text_; }
  void report() {
    // Owner and id are read at the time of the click, so later changes to them count. The command
    // is posted, not sent, so its handler does not run inside Qt's click signal. A button without
    // an owner reports nothing.
    const HWND owner = WinQueryWindow(hwnd_, QW_OWNER);
    const USHORT id = WinQueryWindowUShort(hwnd_, QWS_ID);
    if (owner) WinPostMsg(owner, WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
  }

 protected:
  // Refusing the move makes Qt treat Tab as an ordinary key press rather than shift the focus by
  // its own order.
  bool focusNextPrevChild(bool) override { return false; }

 private:
  HWND hwnd_;
  std::string text_;
};

MRESULT button_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  auto* w = widget_of<ButtonWidget>(hwnd);
  if (!w) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  switch (msg) {
    case WM_CHAR: {
      const KeyMsg k = key_of(mp1, mp2);
      // Space is accepted as a virtual key or as a plain character. With Alt, Ctrl or Shift held
      // it is left to the default procedure.
      const bool space = is_vkey(k, VK_SPACE) || ((k.fs & KC_CHAR) && k.ch == ' ');
      if (space && !(k.fs & (KC_ALT | KC_CTRL | KC_SHIFT))) {
        w->report();
        return mr_bool(true);
      }
      break;
    }
    case PMI_SETTEXT:
      w->set_text(mp1 ? static_cast<const char*>(mp1) : "");
      return mr_bool(true);
    case PMI_QUERYTEXT:
      if (!mp1) return mr_bool(false);
      *static_cast<std::string*>(mp1) = w->text_bytes();
      return mr_bool(true);
    default:
      break;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

QWidget* make_button(HWND hwnd, QWidget* parent, ULONG style, PVOID) {
  auto* b = new ButtonWidget(hwnd, parent, creation_text(hwnd));
  b->setDefault(style & BS_DEFAULT);
  return b;
}

}  // namespace

void register_static() { detail::register_builtin_class(WC_STATIC, static_proc, make_static, 0, 4); }

void register_button() { detail::register_builtin_class(WC_BUTTON, button_proc, make_button, 0, 4); }

}  // namespace pm::ctl
