// Shared between the desktop's files only; desktop.cpp ties them together.
#pragma once

// desktop_x11.cpp: the X server and Xlib.

// Whether an X server answers at $DISPLAY; the connection that asked is held until the window
// opens.
bool x_server_answers();
// Whether x_server_answers() found one, until end_show_when_display_is_lost() lets go of it.
bool x_server_found();
// Whether the X server that answered has gone since.
bool x_server_gone();
// SDL's settings for copying the frames into an X window with no OpenGL. Before SDL_Init.
void present_in_software();
// Xlib's handlers: a broken connection, or the show's window gone, is a lost display.
void end_show_when_x_server_is_lost();

// desktop_wayland.cpp: the compositor's socket, the show's connection to it, and presenting on it.

// Finds the socket, once, before the checks below.
void find_wayland_socket();
// Whether the compositor has ended the show's own connection to it; "connections" counts those
// found. System calls only, fit for a signal handler.
bool connection_ended(int& connections);
// Whether the compositor takes a new connection on its socket; yes where the socket is unknown.
bool wayland_compositor_answers();
// Whether the compositor has gone: by the show's own connection where it finds one, else by its
// socket.
bool wayland_compositor_lost();
// SDL's settings for a native Wayland window and its title bar. Before SDL_Init.
void present_on_wayland();
// Ends the show as a lost display when the compositor ends the show's connection, from a thread
// that watches it for the whole show.
void watch_the_connection();

// desktop_lost.cpp: the end of a show whose display has gone, and the signals around it.

// So that a write to a lost display fails instead of ending the show. Before SDL_Init.
void ignore_sigpipe();
// Says on stderr that the display was lost and ends the process at once with exit_display_lost.
// Safe from any thread and in a signal handler; Xlib's I/O error handler as it is.
[[noreturn]] int display_lost(void*);
// A fault once the Wayland compositor has gone is a lost display.
void report_faults_after_a_lost_connection();

// desktop_names.cpp: the app id and window class by which the desktop knows the show. Before
// SDL_Init.
void name_the_application();
