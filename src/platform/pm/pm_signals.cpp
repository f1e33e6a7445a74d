// The signals that ask a program to end (SIGTERM, SIGINT, SIGHUP) end it in
// order: the handler only sets the base services' stop flag, which stops a copy
// at once and removes its temporary file, and wakes this pipe; the window thread
// then posts WM_QUIT, so the message loop ends as after the close button.
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include "doscalls.h"
#include "pmhost.h"

namespace {

struct StopPipe {
  int read_fd = -1;
  int write_fd = -1;
  QSocketNotifier* notifier = nullptr;
};

StopPipe& stop_pipe() {
  static StopPipe p;
  return p;
}

}  // namespace

BOOL WinQuitOnSignals() {
  StopPipe& p = stop_pipe();
  if (p.notifier) return TRUE;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return FALSE;
  p.read_fd = fds[0];
  p.write_fd = fds[1];
  p.notifier = new QSocketNotifier(p.read_fd, QSocketNotifier::Read);
  QObject::connect(p.notifier, &QSocketNotifier::activated, [] {
    char drained[64];
    while (read(stop_pipe().read_fd, drained, sizeof drained) > 0) {
    }
    WinPostMsg(0, WM_QUIT, MPVOID, MPVOID);
  });
  return dos::stop_on_signals(p.write_fd) ? TRUE : FALSE;
}
