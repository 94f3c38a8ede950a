#include "timeline_loop.h"

#include <SDL_image.h>

#include <cstdlib>

#include "desktop.h"
#include "dot_circles.h"
#include "show_setup.h"

SDL_Surface* picture = nullptr;

namespace {

void install(SDL_Surface* replacement) {
  if (picture) SDL_FreeSurface(picture);
  picture = replacement;
}

}  // namespace

// Loaded afresh on every pass while its window holds; a failed load leaves the frame black.
void install_picture(const char* file) {
  install(IMG_Load(file));
}

// Locked while the dots are drawn: a browser's canvas has its pixels in memory only then, and
// takes them back at the unlock. A software surface on the desktop needs no lock.
void install_effect_frame() {
  install(SDL_CreateRGBSurface(0, 1024, 768, 32, 0, 0, 0, 0));
  if (!picture || SDL_LockSurface(picture) != 0) return;
  effect_frame();
  SDL_UnlockSurface(picture);
}

// Every comparison reads the clock afresh; a failed lower test skips the upper one.
void timeline_pass() {
  // One row a line, as the timeline reads.
  // clang-format off
  if (music_position() <= step1_until) install_picture(step1_shows);
  if (music_position() > coffee_after && music_position() <= coffee_until) install_picture(coffee_shows);
  if (music_position() > machine_after && music_position() <= machine_until) install_picture(machine_shows);
  if (music_position() > portal_after && music_position() <= portal_until) install_picture(portal_shows);
  if (music_position() > dots_after && music_position() <= dots_until) install_effect_frame();
  if (music_position() > all_done_after && music_position() <= all_done_until) install_picture(all_done_shows);
  if (music_position() > show_end_mark) std::exit(1);
  // clang-format on
  handle_window_events();
  present_frame();
}

// Lets SDL answer the window manager (pings, exposure). Closing the window ends the show; no other
// input is read.
void handle_window_events() {
  SDL_Event event;
  while (SDL_PollEvent(&event))
    if (event.type == SDL_QUIT) end_show_on_quit();
}

void present_frame() {
  SDL_FillRect(screen, nullptr, SDL_MapRGB(screen->format, 0, 0, 0));
  if (picture) SDL_BlitSurface(picture, nullptr, screen, &blit_origin);
  SDL_Flip(screen);
}
