// Ending signals reach the main loop through a pipe: the handler itself only does what is safe in
// a signal handler (restore the default action, arm the alarm, write one byte).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include <glib-unix.h>

#include "framework/impl.hpp"

namespace framework {

namespace {

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr unsigned kExitWorkSeconds = 5;

int g_wake_write = -1;

void restore_defaults() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int signal : kEndingSignals)
    sigaction(signal, &action, nullptr);
}

void on_signal(int signal) {
  restore_defaults();       // a second signal ends the process at once
  alarm(kExitWorkSeconds);  // and so does exit work that hangs
  const unsigned char byte = static_cast<unsigned char>(signal);
  (void)!write(g_wake_write, &byte, 1);
}

gboolean on_wake(gint fd, GIOCondition, gpointer data) {
  unsigned char byte = 0;
  if (read(fd, &byte, 1) != 1) return G_SOURCE_CONTINUE;
  run_exit_work(*static_cast<AppHandle::Impl*>(data));
  std::fflush(stdout);
  std::fflush(stderr);
  // Ended by the signal itself, as a parent waiting for the process expects.
  raise(byte);
  _exit(128 + byte);
}

}  // namespace

void end_on_signals(AppHandle::Impl& app) {
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("ending signals keep their default action: pipe");
    return;
  }
  g_wake_write = wake[1];
  g_unix_fd_add(wake[0], G_IO_IN, on_wake, &app);
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : kEndingSignals)
    sigaction(signal, &action, nullptr);
}

}  // namespace framework
