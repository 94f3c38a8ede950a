// Shared between the desktop's files only. desktop.cpp ties them together.
#pragma once

// desktop_names.cpp: the app id and window class by which the desktop knows the show. Before
// SDL_Init.
void name_the_application();
