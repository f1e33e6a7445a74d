// Long work on a worker thread behind a modal loop with a progress window.
#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "../dos/doscalls.h"
#include "pm_core.h"
#include "pmtest.h"
#include "pmwork.h"

using namespace pm::core;

namespace {

constexpr qint64 kUpdateMs = 100;  // well inside the quarter second promised
// The beat timer's period. It bounds how long the modal loop sleeps when no other event arrives,
// so the show delay and kUpdateMs are checked about this often.
constexpr int kBeatMs = 20;

int g_showDelayMs = 300;
bool g_inline = false;
std::function<void()> g_observer;
double g_longestGapMs = 0;
// Points at the caller's LONGWORK only while WinRunLongWork is on the stack. It is atomic because
// cancel_running_work may read it from the worker.
std::atomic<const LONGWORK*> g_running{nullptr};

// Marks the work that runs, for a cancel asked from a test's hook.
struct Running {
  // Keeps the previous pointer and restores it on destruction, so a nested run hands the mark back
  // to the outer work instead of clearing it.
  explicit Running(const LONGWORK* work) : before(g_running.exchange(work)) {}
  ~Running() { g_running.store(before); }
  const LONGWORK* before;
};

// Divides by 1024 until the value fits its unit, stopping at TiB: 1536 gives "1.5 KiB", while 1023
// stays "1023 bytes" with no decimals.
QString size_text(int64_t bytes) {
  static const char* const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  double v = static_cast<double>(bytes);
  int unit = 0;
  while (v >= 1024 && unit < 4) {
    v /= 1024;
    ++unit;
  }
  if (unit == 0) return QStringLiteral("%1 bytes").arg(bytes);
  return QStringLiteral("%1 %2").arg(v, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

QString duration_text(double seconds) {
  // Rounding comes before the choice of format, so 59.6 s becomes 60 and shows as "1:00", never
  // "60 s". 3725 s shows as "1:02:05".
  const auto s = static_cast<long long>(seconds + 0.5);
  if (s < 60) return QStringLiteral("%1 s").arg(s);
  if (s < 3600) return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
  return QStringLiteral("%1:%2:%3").arg(s / 3600).arg(s / 60 % 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
}

class ProgressBox : public QWidget {
 public:
  // The widget has no Qt parent, so its lifetime belongs to the unique_ptr in WinRunLongWork. The
  // tie to the owner's window is made through the native handles instead.
  ProgressBox(QWidget* owner, const QString& title, std::function<void()> cancel)
      : QWidget(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint), cancel_(std::move(cancel)) {
    setWindowTitle(title);
    auto* lay = new QVBoxLayout(this);
    counts_ = new QLabel(this);
    name_ = new QLabel(this);
    name_->setTextFormat(Qt::PlainText);
    name_->setMinimumWidth(360);
    speed_ = new QLabel(this);
    bar_ = new QProgressBar(this);
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    button_ = new QPushButton(QStringLiteral("Cancel"), this);
    connect(button_, &QPushButton::clicked, this, [this] { request_cancel(); });
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(button_);
    lay->addWidget(counts_);
    lay->addWidget(name_);
    lay->addWidget(bar_);
    lay->addWidget(speed_);
    lay->addLayout(row);
    if (owner) {
      // Forces the native window into being; before that windowHandle() is null and no transient
      // parent could be set.
      winId();
      if (QWindow* handle = windowHandle(); handle && owner->window()->windowHandle())
        handle->setTransientParent(owner->window()->windowHandle());
      // The size must be settled before the move, since centring uses width() and height().
      adjustSize();
      const QRect o = owner->window()->frameGeometry();
      move(o.center() - QPoint(width() / 2, height() / 2));
    }
  }

  // Cancel button, close request and Escape all meet here. The flag is set before the callback, so
  // a repeated or re-entrant request does nothing more. It only asks: the window stays until the
  // worker returns.
  void request_cancel() {
    if (cancelled_) return;
    cancelled_ = true;
    if (cancel_) cancel_();
    button_->setEnabled(false);
    speed_->setText(QStringLiteral("Stopping..."));
  }

  // Fills the labels and bar from one snapshot. A total of 0 means unknown: the counts then show
  // only what is done, and the bar goes by files if the byte total is missing, or stays at 0 if
  // both are.
  void show_state(const WORKSTATE& s, double seconds) {
    QString counts = s.filesTotal > 0 ? QStringLiteral("%1 of %2 files").arg(s.filesDone).arg(s.filesTotal)
                                      : QStringLiteral("%1 files").arg(s.filesDone);
    if (s.bytesTotal > 0) {
      counts += QStringLiteral(", %1 of %2").arg(size_text(s.bytesDone), size_text(s.bytesTotal));
    } else if (s.bytesDone > 0) {
      counts += QStringLiteral(", %1").arg(size_text(s.bytesDone));
    }
    counts_->setText(counts);
    const QString name = QString::fromUtf8(s.current);
    name_->setText(QFontMetrics(name_->font()).elidedText(name, Qt::ElideMiddle, name_->width()));
    // The tooltip keeps the full name, which text() reads back because the label may hold a
    // shortened one.
    name_->setToolTip(name);
    double share = s.bytesTotal > 0   ? static_cast<double>(s.bytesDone) / static_cast<double>(s.bytesTotal)
                   : s.filesTotal > 0 ? static_cast<double>(s.filesDone) / static_cast<double>(s.filesTotal)
                                      : 0;
    // The bar runs from 0 to 1000, so 250 of 1000 bytes gives 250. The clamp covers work that
    // reports more done than its total.
    bar_->setValue(static_cast<int>(std::clamp(share, 0.0, 1.0) * 1000));
    // After a cancel the counts and bar still move, but "Stopping..." must not be overwritten by a
    // rate.
    if (cancelled_) return;
    // Too little time or progress gives no usable rate; this also keeps the divisions below away
    // from zero.
    if (seconds <= 0.2 || s.filesDone + s.bytesDone == 0) return;
    QString text;
    double left = -1;
    if (s.bytesDone > 0) {
      const double rate = static_cast<double>(s.bytesDone) / seconds;
      text = QStringLiteral("%1/s").arg(size_text(static_cast<int64_t>(rate)));
      // With 50 MiB of 200 MiB done in 10 s the rate is 5 MiB/s, and the remaining 150 MiB give
      // "about 30 s left". A negative value means no estimate.
      if (s.bytesTotal > s.bytesDone) left = static_cast<double>(s.bytesTotal - s.bytesDone) / rate;
    } else {
      text = QStringLiteral("%1 files/s").arg(static_cast<int64_t>(static_cast<double>(s.filesDone) / seconds));
    }
    // Work whose sizes are not known ahead is timed by its files.
    if (s.bytesTotal == 0 && s.filesTotal > s.filesDone && s.filesDone > 0)
      left = seconds * static_cast<double>(s.filesTotal - s.filesDone) / static_cast<double>(s.filesDone);
    if (left >= 0) text += QStringLiteral(", about %1 left").arg(duration_text(left));
    speed_->setText(text);
  }

  QString text() const { return counts_->text() + '\n' + name_->toolTip() + '\n' + speed_->text(); }
  QPushButton* button() const { return button_; }

 protected:
  void closeEvent(QCloseEvent* e) override {
    e->ignore();
    request_cancel();
  }

 private:
  std::function<void()> cancel_;
  QLabel* counts_ = nullptr;
  QLabel* name_ = nullptr;
  QLabel* speed_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QPushButton* button_ = nullptr;
  bool cancelled_ = false;
};

QPointer<ProgressBox> g_box;

// Holds back input to every window but the progress window while work runs;
// Escape anywhere cancels. Keys typed meanwhile are kept and delivered once
// the work has ended, in the order typed.
class InputGate : public QObject {
 public:
  explicit InputGate(std::function<void()> escape) : escape_(std::move(escape)) { qApp->installEventFilter(this); }
  ~InputGate() override { qApp->removeEventFilter(this); }

  // Posts the held keys to the windows they were typed into.
  void deliver_held_keys() {
    // Posting only queues the keys. They are dispatched after this filter has been removed, so
    // they are not caught again. A target destroyed meanwhile has a null QPointer and its keys are
    // dropped.
    for (auto& [target, key] : held_) {
      if (target) QCoreApplication::postEvent(target, key.release());
    }
    held_.clear();
  }

  // Installed on the application, so it sees events before their receivers do. Returning true
  // swallows an event. Types not listed, such as paints and timers, pass, so the program's windows
  // still redraw during the work.
  bool eventFilter(QObject* obj, QEvent* ev) override {
    switch (ev->type()) {
      case QEvent::KeyPress:
        if (static_cast<QKeyEvent*>(ev)->key() == Qt::Key_Escape) {
          escape_();
          return true;
        }
        [[fallthrough]];
      case QEvent::KeyRelease:
        if (in_box(obj)) return false;
        hold(obj, static_cast<QKeyEvent*>(ev));
        return true;
      case QEvent::MouseButtonRelease:
        // An open popup menu takes every click, also the one on Cancel.
        if (!in_box(obj) && on_cancel(static_cast<QMouseEvent*>(ev))) g_box->request_cancel();
        return !in_box(obj);
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::Wheel:
      case QEvent::ContextMenu:
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
      case QEvent::Drop:
        return !in_box(obj);
      case QEvent::Close:
        // The program's windows stay until the work has ended.
        if (!in_box(obj)) {
          ev->ignore();
          return true;
        }
        return false;
      default:
        return false;
    }
  }

 private:
  static bool on_cancel(const QMouseEvent* me) {
    if (!g_box || !g_box->isVisible() || !g_box->button()->isEnabled() || me->button() != Qt::LeftButton) return false;
    QPushButton* b = g_box->button();
    // Compares in global coordinates, because the event may have been sent to another window, such
    // as a popup, with positions local to that one.
    return b->rect().contains(b->mapFromGlobal(me->globalPosition().toPoint()));
  }
  // Qt sends input to the QWindow first and then to a widget, so both kinds of receiver must be
  // recognised.
  static bool in_box(QObject* obj) {
    if (!g_box) return false;
    if (auto* w = qobject_cast<QWidget*>(obj)) return w == g_box || g_box->isAncestorOf(w);
    if (auto* handle = qobject_cast<QWindow*>(obj)) return handle == g_box->windowHandle();
    return false;
  }
  void hold(QObject* obj, QKeyEvent* key) {
    // Qt owns the event only for the duration of the filter call, so a clone is kept; postEvent
    // later takes ownership of it.
    held_.emplace_back(QPointer<QObject>(obj), std::unique_ptr<QKeyEvent>(key->clone()));
  }
  std::function<void()> escape_;
  std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QKeyEvent>>> held_;
};

// Shared by both threads. The result is a plain int: the worker writes it before the release store
// to done, and the window thread reads it after the acquire load has seen true.
struct Outcome {
  std::atomic<bool> done{false};
  int result = -1;
};

}  // namespace

// Starts the worker, then turns a modal loop until done is set, and returns what run returned, or
// -1 without work to run. While run is busy, query and cancel are called from the window thread,
// so both must tolerate running beside it.
int WinRunLongWork(HWND hwndOwner, const LONGWORK* work) {
  if (!work || !work->run) return -1;
  const Running running(work);
  // Without a widget application or an initialized layer there is no loop to turn, so the work
  // runs on the calling thread. It is already marked in g_running and can still be cancelled.
  if (g_inline || !qobject_cast<QApplication*>(QCoreApplication::instance()) || !st().initialized) return work->run();

  auto outcome = std::make_shared<Outcome>();
  std::thread worker;
  try {
    worker = std::thread([outcome, run = work->run] {
      // The window thread runs nothing of the program until the work is done.
      const std::thread::id window_thread = dos::take_services();
      outcome->result = run();
      // The services must be back with the window thread before done is set, as that thread goes
      // on as soon as it sees the flag.
      dos::give_back_services(window_thread);
      outcome->done.store(true, std::memory_order_release);
      // The loop may be asleep waiting for events; this wakes it to notice done at once.
      wake_queue();
    });
  } catch (...) {
    return work->run();  // no thread to be had: the work runs here
  }

  // The keyboard goes back where it was once the progress window has gone.
  QPointer<QWidget> focus = QApplication::focusWidget();
  bool cancelled = false;
  // Before the window exists the work is told directly, and once only; afterwards the request goes
  // through the box so its button and text follow.
  auto cancel = [&] {
    if (g_box) {
      g_box->request_cancel();
    } else if (!cancelled && work->cancel) {
      work->cancel();
    }
    cancelled = true;
  };
  std::unique_ptr<ProgressBox> box;
  {
    InputGate gate(cancel);
    QElapsedTimer clock;
    clock.start();
    // Starting one period in the past makes the first update due on the turn that creates the
    // window: at 300 ms, 300 - (-100) is 400, so it does not appear with empty labels.
    qint64 lastBeat = 0, lastUpdate = -kUpdateMs;
    QTimer beat;
    beat.setInterval(kBeatMs);
    QObject::connect(&beat, &QTimer::timeout, [&] {
      const qint64 now = clock.elapsed();
      g_longestGapMs = std::max(g_longestGapMs, static_cast<double>(now - lastBeat));
      lastBeat = now;
    });
    beat.start();

    ++st().modalDepth;
    while (!outcome->done.load(std::memory_order_acquire)) {
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
      // Done may have been set while events were being processed; without this second check a
      // window could open for finished work.
      if (outcome->done.load(std::memory_order_acquire)) break;
      const qint64 now = clock.elapsed();
      if (!box && now >= g_showDelayMs) {
        box = std::make_unique<ProgressBox>(pm::detail::peer(hwndOwner), QString::fromUtf8(work->title ? work->title : ""),
                                            work->cancel);
        g_box = box.get();
        // Carries over an Escape pressed before the window existed. This calls work->cancel a
        // second time, so that callback must bear repetition.
        if (cancelled) box->request_cancel();
        // The focus stays where it was: a field that loses it would act on
        // what it holds, and keys typed meanwhile go there once the work ends.
        box->setAttribute(Qt::WA_ShowWithoutActivating);
        box->setFocusPolicy(Qt::NoFocus);
        box->button()->setFocusPolicy(Qt::NoFocus);
        box->show();
        box->raise();
      }
      if (box && now - lastUpdate >= kUpdateMs) {
        WORKSTATE state{};
        if (work->query) work->query(&state);
        // A name that fills the whole buffer would have no terminator, and fromUtf8 reads up to
        // one.
        state.current[sizeof state.current - 1] = '\0';
        box->show_state(state, static_cast<double>(now) / 1000.0);
        lastUpdate = now;
      }
      if (g_observer) g_observer();
    }
    --st().modalDepth;
    g_longestGapMs = std::max(g_longestGapMs, static_cast<double>(clock.elapsed() - lastBeat));
    // Done is set before the thread's last call, so it may still be finishing; a std::thread
    // destroyed while joinable would terminate the program.
    worker.join();
    g_box = nullptr;
    if (box) {
      box.reset();
      if (focus && QApplication::focusWidget() != focus) {
        focus->window()->activateWindow();
        focus->setFocus(Qt::OtherFocusReason);
      }
    }
    // Comes after the focus is restored, and while the gate that holds the keys still exists.
    gate.deliver_held_keys();
  }
  return outcome->result;
}

namespace pm {

bool progress_window_shown() { return g_box && g_box->isVisible(); }

std::string progress_window_text() { return g_box ? g_box->text().toStdString() : std::string(); }

namespace detail {

QWidget* progress_window() { return g_box.data(); }

QPushButton* progress_cancel_button() { return g_box ? g_box->button() : nullptr; }

}  // namespace detail

// Also FALSE when the running work has no cancel callback. It bypasses the progress window, whose
// button and text stay unchanged.
BOOL cancel_running_work() {
  const LONGWORK* work = g_running.load();
  if (!work || !work->cancel) return FALSE;
  work->cancel();
  return TRUE;
}

void set_long_work_observer(std::function<void()> observer) { g_observer = std::move(observer); }

void set_long_work_inline(bool on) { g_inline = on; }

void set_progress_delay(int ms) { g_showDelayMs = ms < 0 ? 300 : ms; }

double longest_work_gap_ms() { return g_longestGapMs; }

void reset_longest_work_gap() { g_longestGapMs = 0; }

}  // namespace pm
