// SDL_image's loading calls for the Windows build, over libpng, which decodes as it does for
// SDL_image on Linux: no gamma or colour correction, so that the pixels are the file's own.
#pragma once

#include "SDL.h"

extern "C" {
SDL_Surface* IMG_Load(const char* file);
SDL_Surface* IMG_Load_RW(SDL_RWops* source, int free_source);
}
