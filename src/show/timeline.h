// The show's timeline, written here once: each stretch's window of music positions, in the track's
// own sample frames, and what it shows. The build writes it out for the tests and scripts in
// Python, shell and JavaScript (timeline.cmake).
#pragma once

// STRETCH(name, after, until, shows): shown from position after + 1 to until; shows is a picture's
// file, or "" for the dot circles. The windows are the pictures' narrow moments of installation;
// each stays on screen until the next one replaces it.
#define SHOW_STRETCHES(STRETCH)                       \
  STRETCH(step1, -1, 67119, "step1.png")              \
  STRETCH(coffee, 67119, 69120, "this is coffee.png") \
  STRETCH(machine, 123122, 126123, "the_machine.png") \
  STRETCH(portal, 189999, 193123, "q_portal.png")     \
  STRETCH(dots, 256921, 505907, "")                   \
  STRETCH(all_done, 505906, 508907, "all_done.png")

// The last position of the show: the first reading past it ends the show.
constexpr int show_end_mark = 639999;

#define SHOW_STRETCH_CONSTANTS(name, after, until, shows)   \
  constexpr int name##_after = after, name##_until = until; \
  constexpr const char* name##_shows = shows;
SHOW_STRETCHES(SHOW_STRETCH_CONSTANTS)
#undef SHOW_STRETCH_CONSTANTS
