// Wayland: how the show's frames reach a native Wayland window, its title bar through libdecor,
// and whether the compositor is still there.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "desktop_internal.h"

namespace {

// libdecor draws the title bar where the compositor draws none (GNOME). Its GTK plugin ends the
// process with status 1 when the compositor goes, the status of a show that reached its end; its
// cairo plugin leaves that to SDL. libdecor loads every plugin in its folder and takes the one it
// rates best, so it is pointed at a folder of the show's own, in the runtime folder, that holds
// only the cairo one. Without that plugin the window goes without libdecor (compositors that
// decorate windows themselves still do). A user's own plugin folder wins.
void decorate_with_cairo() {
  if (getenv("LIBDECOR_PLUGIN_DIR")) return;
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  void* libdecor = dlopen("libdecor-0.so.0", RTLD_LAZY);
  Dl_info found = {};
  std::string cairo;
  if (libdecor && dladdr(dlsym(libdecor, "libdecor_new"), &found) && found.dli_fname) {
    cairo = found.dli_fname;
    cairo = cairo.substr(0, cairo.rfind('/') + 1) + "libdecor/plugins-1/libdecor-cairo.so";
  }
  if (runtime && !cairo.empty() && access(cairo.c_str(), R_OK) == 0) {
    std::string folder = std::string(runtime) + "/org.brimvale.show";
    std::string link = folder + "/libdecor-cairo.so";
    char target[4096] = "";
    ssize_t size = readlink(link.c_str(), target, sizeof target - 1);
    if (size < 0 || cairo != std::string(target, size)) {
      mkdir(folder.c_str(), 0700);
      unlink(link.c_str());
      symlink(cairo.c_str(), link.c_str());
    }
    if (access(link.c_str(), R_OK) == 0) {
      setenv("LIBDECOR_PLUGIN_DIR", folder.c_str(), 1);
      return;
    }
  }
  setenv("SDL_VIDEO_WAYLAND_ALLOW_LIBDECOR", "0", 0);
}

}  // namespace

// A native Wayland window has no framebuffer of its own in SDL, so it is presented through OpenGL
// or, where the compositor offers OpenGL no buffers it can use (one without a GPU), through
// Vulkan. SDL 2 knows no list here and takes its own order.
void present_on_wayland() {
  setenv("SDL_RENDER_DRIVER", "opengl,opengles2,vulkan", 0);
  decorate_with_cairo();
}

namespace {

// The compositor's socket, as libwayland finds it; empty when it cannot be told. Found once, so
// that the checks below allocate nothing and can run in a signal handler.
sockaddr_un wayland_socket = {AF_UNIX, ""};

}  // namespace

void find_wayland_socket() {
  const char* name = getenv("WAYLAND_DISPLAY");
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (!name) name = "wayland-0";
  std::string path = name[0] == '/' ? name : runtime ? std::string(runtime) + "/" + name : "";
  if (path.size() < sizeof wayland_socket.sun_path)
    std::memcpy(wayland_socket.sun_path, path.c_str(), path.size() + 1);
}

// Whether the compositor has ended the show's own connection to it (SDL's, and any its OpenGL or
// Vulkan driver keeps). A compositor can go on taking new connections on its socket for a while
// after it has let its clients go, as it shuts down, but a connection it has ended stays ended:
// this cannot race. "connections" counts those found: none, when it cannot be told. System calls
// only.
bool connection_ended(int& connections) {
  connections = 0;
  bool ended = false;
  if (!wayland_socket.sun_path[0]) return false;
  int fds = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fds < 0) return false;
  alignas(dirent64) char entries[4096];
  for (ssize_t size; (size = getdents64(fds, entries, sizeof entries)) > 0;) {
    for (ssize_t at = 0; at < size; at += reinterpret_cast<dirent64*>(entries + at)->d_reclen) {
      int fd = 0;
      for (const char* digit = reinterpret_cast<dirent64*>(entries + at)->d_name;
           *digit >= '0' && *digit <= '9'; digit++)
        fd = fd * 10 + (*digit - '0');
      sockaddr_un peer = {};
      socklen_t peer_size = sizeof peer;
      if (fd <= 2 || fd == fds ||
          getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 ||
          peer.sun_family != AF_UNIX ||
          std::strncmp(peer.sun_path, wayland_socket.sun_path, sizeof peer.sun_path) != 0)
        continue;
      connections++;
      pollfd connection = {fd, POLLRDHUP, 0};
      if (poll(&connection, 1, 0) == 1 && (connection.revents & (POLLHUP | POLLRDHUP | POLLERR)))
        ended = true;
    }
  }
  close(fds);
  return ended;
}

// A compositor that has gone refuses new connections on its socket. Only for a connection the
// show cannot find (one handed over in WAYLAND_SOCKET).
bool wayland_compositor_answers() {
  if (!wayland_socket.sun_path[0]) return true;  // take it as there
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;
  bool answers =
      connect(fd, reinterpret_cast<const sockaddr*>(&wayland_socket), sizeof wayland_socket) == 0;
  close(fd);
  return answers;
}

// SDL reports both a close request and a lost compositor as a quit.
bool wayland_compositor_lost() {
  int connections = 0;
  bool ended = connection_ended(connections);
  return connections ? ended : !wayland_compositor_answers();
}

// SDL, waiting for a new window's first configure event, and libdecor's cairo plugin, dispatching
// events, can both spin for good once the connection has broken, and never report it: a
// compositor that goes then would hold the show at full CPU. A thread watches the show's own
// connection for the whole show.
void watch_the_connection() {
  std::thread([] {
    for (;;) {
      int connections = 0;
      if (connection_ended(connections)) display_lost(nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }).detach();
}
