// The show's names and icon, as the desktop shows them.
#include <SDL.h>
#include <SDL_image.h>

#include <cstdlib>

#include "desktop.h"
#include "desktop_internal.h"

namespace {

// The installed icon's PNG, built in, so that the window carries it wherever the show runs from.
extern "C" const unsigned char show_icon_png[], show_icon_png_end[];
asm(".pushsection .rodata\n"
    ".hidden show_icon_png, show_icon_png_end\n"
    "show_icon_png:\n"
    ".incbin \"" SHOW_ICON_PNG
    "\"\n"
    "show_icon_png_end:\n"
    ".popsection\n");

}  // namespace

// The name by which the desktop matches the window to the show's desktop entry, for its name and
// icon in the dock: the Wayland app id and the X11 window class. SDL 2 reads the first two
// (Wayland falls back on the X11 one), SDL 3 the last. A user who has chosen any keeps it.
void name_the_application() {
  const char* settings[] = {"SDL_VIDEO_X11_WMCLASS", "SDL_VIDEO_WAYLAND_WMCLASS", "SDL_APP_ID"};
  for (const char* setting : settings)
    if (getenv(setting)) return;
  for (const char* setting : settings) setenv(setting, "org.brimvale.show", 0);
}

void name_the_window() {
  SDL_WM_SetCaption("Brimvale Show", "Brimvale Show");
  SDL_RWops* png = SDL_RWFromConstMem(show_icon_png, show_icon_png_end - show_icon_png);
  if (SDL_Surface* icon = IMG_Load_RW(png, 1)) {
    SDL_WM_SetIcon(icon, nullptr);
    SDL_FreeSurface(icon);
  }
}
