// Shared between the desktop's files only. desktop.cpp ties them together.
#pragma once

// desktop_names.cpp: the app id and window class by which the desktop knows the show. Before
// SDL_Init.
void name_the_application();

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

// desktop.cpp, for now.
[[noreturn]] int display_lost(void*);
