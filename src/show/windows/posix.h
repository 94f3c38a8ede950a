// The few POSIX and glibc calls of the show's own code that Windows names otherwise, for the
// Windows build (included before every file).
#pragma once

#include <fcntl.h>
#include <stdlib.h>

// Windows gives large blocks back to the system by itself.
#define M_MMAP_THRESHOLD 0
#define mallopt(option, value) ((void)(option), (void)(value), 1)

// A file opened without inheritance, as O_CLOEXEC asks; and in binary mode, as POSIX files are.
#define O_CLOEXEC (_O_NOINHERIT | _O_BINARY)

// Sets the variable unless it is set and overwrite is 0.
inline int show_setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && getenv(name)) return 0;
  return _putenv_s(name, value) == 0 ? 0 : -1;
}
#define setenv show_setenv
