// The SDL 1.2 calls the show makes, for the Windows build, over SDL 2: Debian serves no SDL 1.2
// source to build for Windows from in its later releases, and no sdl12-compat source in any.
// Surfaces, blits, events and SDL's audio are SDL 2's own under the same names; the window is
// SDL 2's, with its surface as the screen.
#pragma once

// The show's main is its own; SDL 2 needs no entry point of its own on Windows.
#define SDL_MAIN_HANDLED
#include <SDL2/SDL.h>

// Accepted for the call's sake: SDL 2's window surface is always software and presented whole.
#define SDL_HWSURFACE 0x00000001
#define SDL_DOUBLEBUF 0x40000000
// The subsystems of SDL 1.2's "everything" that this build of SDL 2 has.
#undef SDL_INIT_EVERYTHING
#define SDL_INIT_EVERYTHING (SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_EVENTS)

// C functions, as the rest of SDL's.
extern "C" {
// Opens the window, titled and with the icon given before, and returns its surface.
SDL_Surface* SDL_SetVideoMode(int width, int height, int bits_per_pixel, Uint32 flags);
int SDL_Flip(SDL_Surface* screen);
void SDL_WM_SetCaption(const char* title, const char* icon_title);
void SDL_WM_SetIcon(SDL_Surface* icon, Uint8* mask);
char* SDL_VideoDriverName(char* name, int size);
char* SDL_AudioDriverName(char* name, int size);
}
