// Starts a program as Explorer does, with no console and no standard handles, for the tests under
// Wine, where a program started from Linux always has its stderr. Where the program shows a
// message box, this prints the box's title and texts, a line each, and presses its button. It
// exits with the program's status (100 if it could not start it).
// usage: windows_launch PROGRAM.exe
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

struct Search {
  DWORD process;
  HWND box;
};

BOOL CALLBACK find_box(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  DWORD owner = 0;
  char class_name[16] = "";
  GetWindowThreadProcessId(window, &owner);
  GetClassNameA(window, class_name, sizeof class_name);
  if (owner == search->process && IsWindowVisible(window) && std::string(class_name) == "#32770") {
    search->box = window;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK print_text(HWND control, LPARAM) {
  char text[1024] = "";
  if (GetWindowTextA(control, text, sizeof text) > 0) std::printf("%s\n", text);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 100;
  // Without a console of ours, the program cannot attach to one.
  FreeConsole();
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  PROCESS_INFORMATION process{};
  std::string command = std::string("\"") + argv[1] + "\"";
  if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                      nullptr, &startup, &process))
    return 100;
  for (int waited_ms = 0; waited_ms < 40000; waited_ms += 100) {
    if (WaitForSingleObject(process.hProcess, 100) == WAIT_OBJECT_0) break;
    Search search{process.dwProcessId, nullptr};
    EnumWindows(find_box, reinterpret_cast<LPARAM>(&search));
    if (!search.box) continue;
    Sleep(200);  // drawn and ready for its button
    print_text(search.box, 0);
    EnumChildWindows(search.box, print_text, 0);
    std::fflush(stdout);
    PostMessageA(search.box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    break;
  }
  DWORD status = 100;
  if (WaitForSingleObject(process.hProcess, 10000) != WAIT_OBJECT_0)
    TerminateProcess(process.hProcess, 124);
  GetExitCodeProcess(process.hProcess, &status);
  return static_cast<int>(status);
}
