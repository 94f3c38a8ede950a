// How the show meets the Windows desktop: SDL 2's own window, titled "Brimvale Show", with the
// program's icon (from its resources, which SDL gives every window). The show is a windowed
// program, so it has no console of its own: its lines go to the one it was started from, or to
// wherever its stderr was sent, and where there is neither, a failure to start is shown in a
// message box.
#include <SDL.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "desktop.h"
#include "show_setup.h"

namespace {

// Where stderr goes when nobody would read it, to be shown at exit.
char kept_lines[MAX_PATH] = "";

bool stderr_goes_somewhere() {
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  return handle && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// The reason the show gives for a failure to start ("show: ..."), in a message box. Registered
// before SDL_Quit, it runs after it; stderr then goes nowhere, so that the file can go.
void show_failure_in_a_box() {
  std::fflush(stderr);
  std::rewind(stderr);
  char line[1024];
  while (std::fgets(line, sizeof line, stderr))
    if (std::strncmp(line, "show: ", 6) == 0) {
      line[std::strcspn(line, "\n")] = '\0';
      MessageBoxA(nullptr, line, "Brimvale Show", MB_OK | MB_ICONERROR);
      break;
    }
  std::freopen("NUL", "w", stderr);
  DeleteFileA(kept_lines);
}

}  // namespace

void prepare_desktop() {
  if (!stderr_goes_somewhere()) {
    char folder[MAX_PATH];
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
      std::freopen("CONOUT$", "w", stderr);
    } else if (GetTempPathA(MAX_PATH, folder) && GetTempFileNameA(folder, "show", 0, kept_lines)) {
      // Started with no standard handles (from Explorer, say), msvcrt gives stderr no descriptor
      // (-2), and freopen refuses such a stream: it gets one first.
      if (_fileno(stderr) < 0) stderr->_file = 2;
      if (std::freopen(kept_lines, "w+", stderr))
        std::atexit(show_failure_in_a_box);
      else
        DeleteFileA(kept_lines);
    }
  }
  SDL_SetMainReady();
}

void name_the_window() {
  SDL_WM_SetCaption("Brimvale Show", "Brimvale Show");
}

const char* why_no_window() {
  static std::string why;
  why = *SDL_GetError() ? SDL_GetError() : "SDL gave no reason";
  return why.c_str();
}

// Windows always has a desktop to show a window on.
const char* why_no_display() {
  return nullptr;
}

// A display cannot be lost from under a Windows program.
void end_show_when_display_is_lost() {}

// The close button and Alt+F4 alike.
void end_show_on_quit() {
  std::exit(exit_closed_by_user);
}
