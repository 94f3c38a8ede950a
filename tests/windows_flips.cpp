// Linked into a second Windows program for the measurement (with --wrap=SDL_Flip), which no probe
// can be preloaded into under Wine: at exit it writes each flip to $SHOW_PROBE_FLIPS, a line each,
// as the Linux probe does: the wall time in s when it returned, and how long the pass took since
// the previous one, in ms.
#include <SDL.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" int __real_SDL_Flip(SDL_Surface* screen);

namespace {

struct Flip {
  double at, pass_ms;
};
std::vector<Flip> flips;

// Unix time, which is what Wine's clock and the harness's are.
double wall_seconds() {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  ULARGE_INTEGER ticks{{now.dwLowDateTime, now.dwHighDateTime}};
  return (ticks.QuadPart - 116444736000000000ULL) / 1e7;
}

void write_flips() {
  const char* path = std::getenv("SHOW_PROBE_FLIPS");
  if (FILE* log = path ? std::fopen(path, "w") : nullptr) {
    for (const Flip& flip : flips) std::fprintf(log, "%.6f %.3f\n", flip.at, flip.pass_ms);
    std::fclose(log);
  }
}

}  // namespace

extern "C" int __wrap_SDL_Flip(SDL_Surface* screen) {
  int result = __real_SDL_Flip(screen);
  double now = wall_seconds();
  if (flips.empty()) {
    flips.reserve(1 << 16);
    std::atexit(write_flips);
  }
  flips.push_back({now, flips.empty() ? 0 : (now - flips.back().at) * 1000});
  return result;
}
