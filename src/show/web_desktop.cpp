// How the show meets a web browser: the page's canvas is its window, and the page around it
// decides everything else, so there is nothing to choose before SDL starts.
#include <SDL.h>

#include <cstdlib>
#include <string>

#include "desktop.h"
#include "show_setup.h"

// The page's canvas is all there is to choose; how the show's canvases meet it is in web_sdl.js.
void prepare_desktop() {}

// The page carries the show's name and icon.
void name_the_window() {}

const char* why_no_window() {
  static std::string why;
  why = *SDL_GetError() ? SDL_GetError() : "the page has no canvas for it";
  return why.c_str();
}

const char* why_no_display() {
  return nullptr;
}

// A page that goes away takes the show with it.
void end_show_when_display_is_lost() {}

void end_show_on_quit() {
  std::exit(exit_closed_by_user);
}
