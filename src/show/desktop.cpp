// What ties the desktop's files together: what prepare_desktop sets up, in its order, and why
// the show has no window.
#include "desktop.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "audio.h"
#include "desktop_internal.h"

namespace {

// Whether the user chose SDL's video driver, and whether a Wayland compositor answered as the
// show started.
bool driver_chosen = false;
bool wayland_answered = false;
const char* const kNoDisplay = "no X server or Wayland compositor answers";

// A display that the show found as it started and that has gone since, before SDL had a window on
// it, is a lost display too.
void end_show_if_display_went() {
  int connections = 0;
  if (connection_ended(connections) || x_server_gone() ||
      (wayland_answered && !connections && !wayland_compositor_answers()))
    display_lost(nullptr);
}

}  // namespace

void prepare_desktop() {
  ignore_sigpipe();
  find_wayland_socket();
  audio::SilenceAlsaErrors();
  name_the_application();
  const char* chosen = getenv("SDL_VIDEODRIVER");
  driver_chosen = chosen != nullptr;
  bool x11 = chosen ? std::strcmp(chosen, "x11") == 0 : x_server_answers();
  if (x11) {
    setenv("SDL_VIDEODRIVER", "x11", 0);
    present_in_software();
    end_show_when_x_server_is_lost();
  } else if (chosen ? std::strcmp(chosen, "wayland") == 0 : getenv("WAYLAND_DISPLAY") != nullptr) {
    wayland_answered = wayland_compositor_answers();
    present_on_wayland();
    watch_the_connection();
    report_faults_after_a_lost_connection();
  }
}

const char* why_no_window() {
  end_show_if_display_went();
  // Where no display answered as the show started, that is the reason; SDL's own (SDL 3 has no
  // driver to fall back on) says less.
  if (!driver_chosen && !x_server_found() && !wayland_answered) return kNoDisplay;
  static std::string why;
  char driver[32] = "";
  SDL_VideoDriverName(driver, sizeof driver);
  why = *SDL_GetError() ? SDL_GetError()
                        : std::string("SDL's ") + (*driver ? driver : "chosen") +
                              " video driver gave no reason";
  return why.c_str();
}

// SDL's last resort where it finds no display, its offscreen driver, opens windows that nobody
// sees. Unless the user chose it, the show has no window there.
const char* why_no_display() {
  char driver[32] = "";
  SDL_VideoDriverName(driver, sizeof driver);
  if (driver_chosen || (std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0))
    return nullptr;
  end_show_if_display_went();
  return kNoDisplay;
}
