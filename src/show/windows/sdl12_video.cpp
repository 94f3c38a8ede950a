// SDL 1.2's window calls over SDL 2: one window, whose surface is the screen.
#include <SDL.h>

#include <cstring>
#include <string>

namespace {

SDL_Window* window = nullptr;
std::string title;
SDL_Surface* icon = nullptr;

char* copy_name(const char* driver, char* name, int size) {
  if (!driver || size <= 0) return nullptr;
  std::strncpy(name, driver, size - 1);
  name[size - 1] = '\0';
  return name;
}

}  // namespace

SDL_Surface* SDL_SetVideoMode(int width, int height, int, Uint32) {
  if (!window) {
    window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                              height, 0);
    if (!window) return nullptr;
    if (icon) SDL_SetWindowIcon(window, icon);
  }
  return SDL_GetWindowSurface(window);
}

int SDL_Flip(SDL_Surface*) {
  return window ? SDL_UpdateWindowSurface(window) : -1;
}

void SDL_WM_SetCaption(const char* caption, const char*) {
  title = caption ? caption : "";
  if (window) SDL_SetWindowTitle(window, title.c_str());
}

// SDL 1.2 takes the icon before the window opens; a copy is kept until then.
void SDL_WM_SetIcon(SDL_Surface* picture, Uint8*) {
  if (icon) SDL_FreeSurface(icon);
  icon = picture ? SDL_ConvertSurfaceFormat(picture, SDL_PIXELFORMAT_ARGB8888, 0) : nullptr;
  if (window && icon) SDL_SetWindowIcon(window, icon);
}

char* SDL_VideoDriverName(char* name, int size) {
  return copy_name(SDL_GetCurrentVideoDriver(), name, size);
}

char* SDL_AudioDriverName(char* name, int size) {
  return copy_name(SDL_GetCurrentAudioDriver(), name, size);
}
