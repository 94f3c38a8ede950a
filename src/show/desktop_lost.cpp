// What ends the show when its display goes, and the signals around that: the one line and the
// status that say so, SIGPIPE, a fault on a lost connection, and SDL's quit.
#include <SDL.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "desktop.h"
#include "desktop_internal.h"
#include "show_setup.h"

// A write to a display that has gone raises SIGPIPE, which would end the show by its default
// action (status 141); ignored, the write fails and the lost display is reported as such.
void ignore_sigpipe() {
  std::signal(SIGPIPE, SIG_IGN);
}

// Its exit handlers would call SDL_Quit, which can wait on the dead connection for good. Said
// once, by whichever thread finds it first; the others wait for the end.
[[noreturn]] int display_lost(void*) {
  static std::atomic_flag said = ATOMIC_FLAG_INIT;
  if (said.test_and_set())
    for (;;) pause();
  static const char line[] = "show: the display was lost\n";
  ssize_t written = write(STDERR_FILENO, line, sizeof line - 1);
  (void)written;
  _exit(exit_display_lost);
}

namespace {

// SDL 2.32 can crash as it opens the window when the compositor has just ended its connection
// (the window's objects were never made). That is a lost display, and the show says so; any
// other fault goes on as before: to the sanitizers' handler, or the default, with a core.
struct sigaction fault_handling_before[2];
constexpr int faults[2] = {SIGSEGV, SIGBUS};

void on_fault(int fault, siginfo_t* info, void*) {
  if (wayland_compositor_lost()) display_lost(nullptr);
  for (int i = 0; i < 2; i++) sigaction(faults[i], &fault_handling_before[i], nullptr);
  if (info->si_code <= 0) raise(fault);  // one sent by a process comes again; a real one recurs
}

}  // namespace

void report_faults_after_a_lost_connection() {
  struct sigaction handling = {};
  handling.sa_sigaction = on_fault;
  handling.sa_flags = SA_SIGINFO;
  for (int i = 0; i < 2; i++) sigaction(faults[i], &handling, &fault_handling_before[i]);
}

void end_show_on_quit() {
  char driver[32] = "";
  SDL_VideoDriverName(driver, sizeof driver);
  if (std::strcmp(driver, "wayland") == 0 && wayland_compositor_lost()) display_lost(nullptr);
  std::exit(exit_closed_by_user);
}
