// Folder watches, balloons and folder drops.
//
// A watch's notifications are read on the window thread: the queue of posted
// messages belongs to that thread alone, so a socket notifier in Qt's event
// loop delivers without any locking, and the gathering timer runs there too.
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <map>
#include <memory>

#include "../dos/doscalls.h"
#include "pm_internal.h"
#include "pmhost.h"
#include "pmtest.h"

namespace {

// Reports folder changes as window messages, shows short notes in a balloon and accepts folders
// dropped on an entry field. For a watch, the socket notifier calls on_readable, which drains the
// events, notes the change in the batch and starts the timer; on_due then posts one message for
// what has gathered. The map of watches owns them by handle, and the Qt connections hold plain
// pointers into it, so a watch must stay there as long as its notifier and timer live. A single
// balloon serves all callers and goes away on a key press or when its timer runs out.
struct Watch {
  HWATCH handle = 0;
  HWND hwnd = 0;
  ULONG msg = 0;
  std::unique_ptr<dos::FolderWatch> folder;
  std::unique_ptr<QSocketNotifier> notifier;
  std::unique_ptr<QTimer> timer;
  dos::ChangeBatch batch;
  QElapsedTimer clock;
  int wakeups = 0;
};

// Held by pointer, so a Watch keeps the address its callbacks captured when it moves into the map.
std::map<HWATCH, std::unique_ptr<Watch>>& watches() {
  static std::map<HWATCH, std::unique_ptr<Watch>> w;
  return w;
}
// Starts at 1 because 0 reports failure to the caller.
HWATCH next_watch = 1;

void on_readable(Watch* w) {
  ++w->wakeups;
  // Reading comes first: while data is left on the descriptor, the notifier would fire again at
  // once.
  dos::FolderWatch::Event ev = w->folder->drain();
  if (ev == dos::FolderWatch::WATCH_GONE) {
    // The watch has ended: nothing wakes it again.
    w->notifier->setEnabled(false);
    // Gathered changes are given up, so no FOLDER_CHANGED from this timer follows the FOLDER_GONE
    // posted below.
    w->timer->stop();
    w->batch.delivered();
    WinPostMsg(w->hwnd, w->msg, MPFROMLONG(w->handle), MPFROMLONG(FOLDER_GONE));
    return;
  }
  if (ev != dos::FolderWatch::WATCH_CHANGED) return;
  const qint64 now = w->clock.elapsed();
  w->batch.note(now);
  // Starting a running timer sets it anew. With the batch due at 500 and now at 420 it waits 80
  // ms; a due time already past gives 0 and fires on the next turn of the event loop.
  w->timer->start(static_cast<int>(std::max<qint64>(0, w->batch.due() - now)));
}

void on_due(Watch* w) {
  if (!w->batch.pending()) return;
  // Marked before posting, so a later change starts a new batch and gets its own message.
  w->batch.delivered();
  WinPostMsg(w->hwnd, w->msg, MPFROMLONG(w->handle), MPFROMLONG(FOLDER_CHANGED));
}

// The balloon and what hides it.
class BalloonKeys : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* ev) override;
};

struct BalloonState {
  // The label is a child of a top-level window and is deleted with it; QPointer then turns null
  // instead of dangling.
  QPointer<QLabel> label;
  std::unique_ptr<QTimer> timer;
  std::unique_ptr<BalloonKeys> keys;
  HWND near = 0;
};

BalloonState& balloon() {
  static BalloonState b;
  return b;
}

// Also works when no balloon is up. The label and timer are kept for the next call, while the
// filter is removed so that keys are not inspected for nothing.
void hide_balloon() {
  BalloonState& b = balloon();
  if (b.label) b.label->hide();
  if (b.keys) QApplication::instance()->removeEventFilter(b.keys.get());
  b.near = 0;
}

bool BalloonKeys::eventFilter(QObject*, QEvent* ev) {
  if (ev->type() == QEvent::KeyPress) hide_balloon();
  // The key still reaches its target; hiding the balloon does not use it up.
  return false;
}

constexpr int kBalloonMillis = 5000;

// The first local folder among dropped links, as a host path; empty when none.
QString dropped_folder(const QMimeData* data) {
  if (!data || !data->hasUrls()) return QString();
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) continue;
    QFileInfo info(url.toLocalFile());
    // Plain files are passed over, so a folder listed after a file is still found.
    if (info.isDir()) return info.absoluteFilePath();
  }
  return QString();
}

// Returning false leaves an event to the entry itself, so dragging in anything other than a
// folder, such as text, works as usual.
class FolderDrops : public QObject {
 public:
  explicit FolderDrops(HWND box) : box_(box) {}
  bool eventFilter(QObject* obj, QEvent* ev) override {
    switch (ev->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove: {
        // Qt derives both the drag enter and the drag move event from QDropEvent, so one cast
        // serves for both.
        auto* de = static_cast<QDropEvent*>(ev);
        if (dropped_folder(de->mimeData()).isEmpty()) return false;
        de->acceptProposedAction();
        return true;
      }
      case QEvent::Drop: {
        auto* de = static_cast<QDropEvent*>(ev);
        const QString folder = dropped_folder(de->mimeData());
        if (folder.isEmpty()) return false;
        const std::string drive = dos::drive_path(folder.toStdString());
        if (drive.empty()) return false;
        de->acceptProposedAction();
        // The text is set before the owner hears CBN_ENTER, so it can already read the new folder.
        if (auto* le = qobject_cast<QLineEdit*>(obj)) le->setText(QString::fromStdString(drive));
        pm::detail::notify_owner(box_, CBN_ENTER, MPFROMHWND(box_));
        return true;
      }
      default:
        return false;
    }
  }

 private:
  HWND box_;
};

}  // namespace

namespace {

HWATCH watch_with(HWND hwnd, ULONG msg, std::unique_ptr<dos::FolderWatch> folder);

}  // namespace

// Returns 0 if the folder name, the window or the Qt application is missing, or if the folder
// cannot be opened. The application is needed because its event loop drives the notifier and
// timer.
HWATCH WinWatchFolder(HWND hwnd, ULONG msg, PCSZ pszFolder) {
  if (!pszFolder || !WinIsWindow(0, hwnd) || !QCoreApplication::instance()) return 0;
  APIRET rc = NO_ERROR;
  auto folder = dos::FolderWatch::open(pszFolder, &rc);
  if (!folder) return 0;
  return watch_with(hwnd, msg, std::move(folder));
}

// Differs from WinWatchFolder only in how the folder is opened; the handles are of the same kind
// and end with WinStopWatch.
HWATCH WinWatchTree(HWND hwnd, ULONG msg, PCSZ pszFolder) {
  if (!pszFolder || !WinIsWindow(0, hwnd) || !QCoreApplication::instance()) return 0;
  APIRET rc = NO_ERROR;
  auto folder = dos::FolderWatch::open_tree(pszFolder, &rc);
  if (!folder) return 0;
  return watch_with(hwnd, msg, std::move(folder));
}

// An unknown handle gives FALSE, just like a watch that misses nothing.
BOOL WinWatchMissesFolders(HWATCH hwatch) {
  auto it = watches().find(hwatch);
  return it != watches().end() && it->second->folder->misses_folders() ? TRUE : FALSE;
}

namespace {

HWATCH watch_with(HWND hwnd, ULONG msg, std::unique_ptr<dos::FolderWatch> folder) {
  auto w = std::make_unique<Watch>();
  w->handle = next_watch++;
  w->hwnd = hwnd;
  w->msg = msg;
  w->folder = std::move(folder);
  // The descriptor belongs to folder, which must be in place first. Watch declares folder before
  // notifier, so on destruction the notifier goes before the descriptor it listens on.
  w->notifier = std::make_unique<QSocketNotifier>(w->folder->fd(), QSocketNotifier::Read);
  w->timer = std::make_unique<QTimer>();
  w->timer->setSingleShot(true);
  w->clock.start();
  Watch* raw = w.get();
  QObject::connect(w->notifier.get(), &QSocketNotifier::activated, [raw] { on_readable(raw); });
  QObject::connect(w->timer.get(), &QTimer::timeout, [raw] { on_due(raw); });
  // Copied out now, since w is null after the move.
  HWATCH handle = w->handle;
  watches()[handle] = std::move(w);
  return handle;
}

}  // namespace

// Erasing the entry destroys notifier and timer, so no callback follows. Messages already posted
// are not taken back, and the window may still receive one with this handle.
BOOL WinStopWatch(HWATCH hwatch) {
  auto it = watches().find(hwatch);
  if (it == watches().end()) return FALSE;
  it->second->notifier->setEnabled(false);
  watches().erase(it);
  return TRUE;
}

// Drops the waiting events without noting them in the batch. The end of the watch must still be
// reported from here, because the drain has consumed it and on_readable would not see it.
BOOL WinSkipWatchChanges(HWATCH hwatch) {
  auto it = watches().find(hwatch);
  if (it == watches().end()) return FALSE;
  Watch* w = it->second.get();
  if (w->folder->drain() == dos::FolderWatch::WATCH_GONE) {
    w->notifier->setEnabled(false);
    w->timer->stop();
    w->batch.delivered();
    WinPostMsg(w->hwnd, w->msg, MPFROMLONG(w->handle), MPFROMLONG(FOLDER_GONE));
  }
  return TRUE;
}

BOOL WinShowBalloon(HWND hwndNear, PCSZ pszText) {
  QWidget* near = pm::detail::peer(hwndNear);
  if (!near || !pszText || !near->isVisible()) return FALSE;
  BalloonState& b = balloon();
  QWidget* top = near->window();
  // The label is reused under the same top-level window; another one needs a new label, because
  // the parent decides its lifetime.
  if (!b.label || b.label->parentWidget() != top) {
    delete b.label;
    b.label = new QLabel(top, Qt::ToolTip | Qt::FramelessWindowHint);
    b.label->setObjectName("kelmo-balloon");
    b.label->setWindowTitle("kelmo message");
    b.label->setMargin(6);
    // A note quotes file names and typed text: shown as they are, never as markup.
    b.label->setTextFormat(Qt::PlainText);
    b.label->setStyleSheet("QLabel { background: #ffffe1; color: black; border: 1px solid #7a7a7a; }");
  }
  if (!b.timer) {
    b.timer = std::make_unique<QTimer>();
    b.timer->setSingleShot(true);
    QObject::connect(b.timer.get(), &QTimer::timeout, [] { hide_balloon(); });
  }
  if (!b.keys) b.keys = std::make_unique<BalloonKeys>();
  b.label->setText(QString::fromUtf8(pszText));
  b.label->adjustSize();
  // Measured after the text is set, as the position depends on it. With a label 30 high, a window
  // 200 high exceeds 90 and gets the balloon inside at y 162; a control 24 high gets it below, at
  // y 26.
  const QSize size = b.label->size();
  // Beside a small control: just below it. A large window (a pane): inside its lower edge.
  QPoint at = near->height() > 3 * size.height() ? near->mapToGlobal(QPoint(8, near->height() - size.height() - 8))
                                                 : near->mapToGlobal(QPoint(0, near->height() + 2));
  if (QScreen* screen = near->screen()) {
    const QRect area = screen->availableGeometry();
    // The inner max keeps the upper bound from dropping below the lower one, which std::clamp
    // forbids, when the label is wider than the screen.
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - size.width())));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - size.height())));
  }
  b.label->move(at);
  b.label->show();
  b.label->raise();
  b.near = hwndNear;
  QApplication::instance()->removeEventFilter(b.keys.get());
  QApplication::instance()->installEventFilter(b.keys.get());
  b.timer->start(kBalloonMillis);
  return TRUE;
}

namespace pm::detail {

void accept_folder_drops(HWND box, QWidget* entry) {
  entry->setAcceptDrops(true);
  auto* filter = new FolderDrops(box);
  // Makes the entry the owner of the filter, which is deleted along with it.
  filter->setParent(entry);
  entry->installEventFilter(filter);
}

}  // namespace pm::detail

namespace pm {

std::string balloon_text() {
  BalloonState& b = balloon();
  return b.label && b.label->isVisible() ? b.label->text().toStdString() : std::string();
}

// Goes by the text, so a hidden balloon gives 0.
HWND balloon_near() { return balloon_text().empty() ? 0 : balloon().near; }

// -1 marks an unknown handle, as 0 is a valid count for a watch that has not woken yet.
int watch_wakeups(HWATCH hwatch) {
  auto it = watches().find(hwatch);
  return it == watches().end() ? -1 : it->second->wakeups;
}

// Plays a drag on the widget at the end of the focus proxies, such as the line edit within a box.
// As in a real drag, the drop is sent only if the enter event was accepted.
BOOL drop_folder(HWND hwnd, const std::string& host_folder) {
  QWidget* w = detail::peer(hwnd);
  while (w && w->focusProxy()) w = w->focusProxy();
  if (!w) return FALSE;
  // May live on the stack because sendEvent returns only after the event has been handled.
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(host_folder))});
  const QPoint at = w->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &enter);
  if (!enter.isAccepted()) return FALSE;
  QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &drop);
  return drop.isAccepted() ? TRUE : FALSE;
}

}  // namespace pm
