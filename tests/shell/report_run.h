// Runs the real program as a child with no display at all: no DISPLAY, no
// WAYLAND_DISPLAY and no Qt platform chosen, so a report that reached for the
// window system would fail. Keeps stdout and stderr apart.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/owned_dirs.h"

extern char** environ;

namespace report_test {

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;  // exit status; -1 when killed or not run
};

// Whether the program can be started as an ordinary user in cwd: a test run
// by root starts it as nobody, who may not reach a build kept in root's home.
inline bool ordinary_user_can_run(const std::string& cwd) {
  if (geteuid() != 0) return true;
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
    _exit(access(KELMO_EXE, X_OK) == 0 && chdir(cwd.c_str()) == 0 ? 0 : 1);
  }
  int wstatus = 0;
  if (pid < 0 || waitpid(pid, &wstatus, 0) != pid) return false;
  return WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
}

// The program with these arguments, started in cwd; home, when not empty,
// becomes HOME; argv0 is the name it is started under. As an ordinary user,
// a test run by root starts the program as nobody, who cannot read what
// permissions shut away.
inline Outcome run_kelmo(const std::vector<std::string>& args, const std::string& cwd,
                     const std::string& home = std::string(), const std::string& argv0 = KELMO_EXE,
                     bool ordinary_user = false) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string var = *e;
    if (var.rfind("DISPLAY=", 0) == 0 || var.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
        var.rfind("QT_QPA_PLATFORM=", 0) == 0 || (!home.empty() && var.rfind("HOME=", 0) == 0))
      continue;
    env.push_back(var);
  }
  if (!home.empty()) env.push_back("HOME=" + home);
  std::vector<char*> envp;
  for (std::string& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<std::string> words = {argv0};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  Outcome run;
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0) return run;
  if (pipe(err_pipe) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return run;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (ordinary_user && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      _exit(125);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(KELMO_EXE, argv.data(), envp.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* texts[2] = {&run.out, &run.err};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int open_pipes = 2;
  while (open_pipes > 0 && std::chrono::steady_clock::now() < deadline) {
    if (poll(fds, 2, 1000) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        texts[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  for (pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  if (open_pipes > 0) kill(pid, SIGKILL);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
  return run;
}

// A temporary folder removed with everything in it when the test ends,
// passed or failed (write permission is given back first), or when its
// process ends without reaching the end of the test.
struct TempFolder {
  std::string path;
  TempFolder() : path(owned_dirs::make("/tmp/kelmo-report-XXXXXX")) {}
  ~TempFolder() {
    if (path.empty()) return;
    open_up(path);
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  static void open_up(const std::string& dir) {
    chmod(dir.c_str(), 0755);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      if (entry.is_directory(ec) && !entry.is_symlink(ec)) open_up(entry.path().string());
    }
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
};

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Sets a file's modification time to a fixed second.
inline void set_mtime(const std::string& path, time_t seconds) {
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

}  // namespace report_test
