// X11: the X server's probe, presenting in software, and Xlib's error handlers, which end the show
// as a lost display.
#include <dlfcn.h>
#include <poll.h>

#include <cstdlib>
#include <cstring>

#include "desktop.h"
#include "desktop_internal.h"

namespace {

bool is(const char* variable, const char* value) {
  const char* set = getenv(variable);
  return set && std::strcmp(set, value) == 0;
}

// The connection that found the X server, held until SDL has its own: an X server with no client
// left resets itself, which would hold up SDL's connection by 20-40 ms (Xvfb here). Until then it
// also tells whether the X server has gone since.
void* x_probe = nullptr;
int (*close_x_probe)(void*) = nullptr;
int (*x_probe_fd)(void*) = nullptr;

}  // namespace

// Xlib is loaded at run time, as SDL loads it, so that a Wayland-only system need not have it;
// it stays loaded for SDL's X11 driver.
bool x_server_answers() {
  if (!getenv("DISPLAY")) return false;
  void* xlib = dlopen("libX11.so.6", RTLD_LAZY);
  if (!xlib) return false;
  auto open_display = reinterpret_cast<void* (*)(const char*)>(dlsym(xlib, "XOpenDisplay"));
  close_x_probe = reinterpret_cast<int (*)(void*)>(dlsym(xlib, "XCloseDisplay"));
  x_probe_fd = reinterpret_cast<int (*)(void*)>(dlsym(xlib, "XConnectionNumber"));
  if (open_display && close_x_probe && x_probe_fd) x_probe = open_display(nullptr);
  return x_probe != nullptr;
}

bool x_server_found() {
  return x_probe != nullptr;
}

// Whether the X server that answered has ended that first connection since: it has gone.
bool x_server_gone() {
  if (!x_probe) return false;
  pollfd connection = {x_probe_fd(x_probe), POLLRDHUP, 0};
  return poll(&connection, 1, 0) == 1 && (connection.revents & (POLLHUP | POLLRDHUP | POLLERR));
}

// The frames are drawn in software, so presenting them is one copy into the window (XShm on
// X11). Otherwise SDL copies them into an OpenGL texture; without a GPU that OpenGL is a software
// rasteriser which loads LLVM, maps about 90 MiB, starts worker threads and slows each frame.
void present_in_software() {
  setenv("SDL_RENDER_DRIVER", "software", 0);
  setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 0);
  // sdl12-compat 1.2.70 and later open every window for OpenGL when SDL's first renderer is
  // OpenGL, as SDL 3's is, and that loads the OpenGL driver. With no OpenGL library to load, that
  // window fails and sdl12-compat opens a plain one.
  if (is("SDL_RENDER_DRIVER", "software") && is("SDL_FRAMEBUFFER_ACCELERATION", "0"))
    setenv("SDL_OPENGL_LIBRARY", "/dev/null", 0);
}

namespace {

// What Xlib reports of a failed request (the start of its XErrorEvent, whose layout is fixed).
struct XErrorReport {
  int type;
  void* display;
  unsigned long resource;
  unsigned long serial;
  unsigned char error_code, request_code, minor_code;
};
constexpr unsigned char kBadWindow = 3, kBadDrawable = 9;

// Xlib's own error handler calls exit(1), the status of a show that reached its end, and the exit
// handlers then wait on the display from inside the handler for good. The show's window gone from
// under it (an ending compositor's Xwayland takes the windows before the connections) is a lost
// display; any other error is passed over.
int on_x_error(void*, XErrorReport* error) {
  if (error->error_code == kBadWindow || error->error_code == kBadDrawable) display_lost(nullptr);
  return 0;
}

}  // namespace

// Xlib calls its handlers when the connection to the display breaks, and when a request fails;
// its own ones call exit(), with the status of a show that reached its end, and the exit handlers
// then wait on the broken connection, which can hang. Set as soon as Xlib is loaded, so that an X
// server that goes while SDL starts is a lost display too, and again once the window is open.
void end_show_when_x_server_is_lost() {
  void* xlib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (!xlib) return;
  using Handler = int (*)(void*);
  auto set_io_error_handler =
      reinterpret_cast<Handler (*)(Handler)>(dlsym(xlib, "XSetIOErrorHandler"));
  if (set_io_error_handler) set_io_error_handler(display_lost);
  using ErrorHandler = int (*)(void*, XErrorReport*);
  auto set_error_handler =
      reinterpret_cast<ErrorHandler (*)(ErrorHandler)>(dlsym(xlib, "XSetErrorHandler"));
  if (set_error_handler) set_error_handler(on_x_error);
  dlclose(xlib);
}

void end_show_when_display_is_lost() {
  if (x_probe) close_x_probe(x_probe);
  x_probe = nullptr;
  end_show_when_x_server_is_lost();
}
