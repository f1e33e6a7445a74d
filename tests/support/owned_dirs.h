// Temporary folders that go when the process that made them ends, however it
// ends: a crash, _exit, a fatal error, a kill or ctest's timeout reach no
// destructor. A watcher process, outside this process's tree so that a kill
// of the tree spares it, holds one end of a socket whose other end only this
// process and the children it forks hold. When the last of them has ended, the
// watcher removes each folder it was told of that is still the one made (a
// folder removed early and its name taken again by someone else stays).
// Used by the tests and the fuzzers; no Qt, no gtest.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace owned_dirs {

// The watcher's socket, started on first use; -1 when it could not be.
inline int watcher() {
  static const int fd = [] {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return -1;
    // Lines of "device:inode path", gathered until the end, then removed.
    static const char script[] =
        "while IFS= read -r line; do list=\"$list$line\n\"; done\n"
        "printf %s \"$list\" | while read -r id path; do\n"
        "  [ \"$(stat -c %d:%i -- \"$path\" 2>/dev/null)\" = \"$id\" ] || continue\n"
        "  chmod -R u+rwx -- \"$path\"; rm -rf -- \"$path\"\n"
        "done\n";
    const long open_max = sysconf(_SC_OPEN_MAX);
    // The process may run threads already: the children make only calls that
    // are safe there until the shell is started.
    const pid_t middle = fork();
    if (middle == 0) {
      setsid();
      if (fork() == 0) {
        dup2(ends[0], 0);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        // No pipe of the process's may stay open in the watcher.
        if (syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
          for (long f = 3; f < open_max; ++f) close(static_cast<int>(f));
        }
        execl("/bin/sh", "sh", "-c", script, static_cast<char*>(nullptr));
      }
      _exit(0);
    }
    close(ends[0]);
    if (middle < 0) {
      close(ends[1]);
      return -1;
    }
    int status = 0;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    return ends[1];
  }();
  return fd;
}

// Hands an existing folder to the watcher. True when it was told.
inline bool own(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || path.find('\n') != std::string::npos) return false;
  const int fd = watcher();
  if (fd < 0) return false;
  const std::string line = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + " " + path + "\n";
  return send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
}

// A new folder from a mkdtemp template ("/tmp/kelmo-x-XXXXXX"), owned as above;
// empty when it could not be made.
inline std::string make(const std::string& templ) {
  std::string path = templ;
  if (!mkdtemp(path.data())) return std::string();
  own(path);
  return path;
}

}  // namespace owned_dirs
