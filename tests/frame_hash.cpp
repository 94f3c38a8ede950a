// Prints a hash of the frame the timeline presents, for the web test to compare the browser's
// canvas with: "COUNTER HASH" for the effect's frame with each counter given, or, with
// "picture FILE...", "FILE HASH" for each picture's frame (run it where the pictures are). The
// hash is FNV-1a over each pixel's red, green and blue, row by row, of the 1024x768 frame: black,
// with the picture at the top-left corner, as present_frame puts it on the screen.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dot_circles.h"
#include "timeline_loop.h"

namespace {

bool print_frame_hash(const char* name) {
  if (!picture) return false;
  SDL_Surface* frame = SDL_CreateRGBSurface(0, 1024, 768, 32, 0xff0000, 0xff00, 0xff, 0);
  if (!frame) return false;
  SDL_FillRect(frame, nullptr, SDL_MapRGB(frame->format, 0, 0, 0));
  SDL_BlitSurface(picture, nullptr, frame, nullptr);
  uint32_t hash = 0x811c9dc5;
  for (int y = 0; y < 768; y++)
    for (int x = 0; x < 1024; x++) {
      Uint8 rgb[3];
      Uint32 value = static_cast<Uint32*>(frame->pixels)[y * frame->pitch / 4 + x];
      SDL_GetRGB(value, frame->format, &rgb[0], &rgb[1], &rgb[2]);
      for (Uint8 component : rgb) hash = (hash ^ component) * 0x01000193;
    }
  SDL_FreeSurface(frame);
  std::printf("%s %u\n", name, hash);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool pictures = argc > 1 && std::strcmp(argv[1], "picture") == 0;
  for (int i = pictures ? 2 : 1; i < argc; i++) {
    if (pictures) {
      install_picture(argv[i]);
    } else {
      effect_counter = std::atoi(argv[i]);
      install_effect_frame();
    }
    if (!print_frame_hash(argv[i])) return 1;
  }
}
