# The Windows program (scripts/windows.sh, with mingw-w64): the same show code over SDL 2, through
# the SDL 1.2 calls in src/show/windows, with WASAPI for sound. Everything links statically, so
# that the program needs no DLL beside it.
find_package(PkgConfig REQUIRED)
pkg_check_modules(WINDOWS_LIBRARIES REQUIRED sdl2 sndfile samplerate libpng)
# The show has its own main; SDL 2's would replace it.
list(REMOVE_ITEM WINDOWS_LIBRARIES_STATIC_LDFLAGS -lSDL2main -mwindows)
add_library(windows_libraries INTERFACE)
target_include_directories(windows_libraries INTERFACE src/show/windows
                           ${WINDOWS_LIBRARIES_STATIC_INCLUDE_DIRS})
target_compile_options(windows_libraries INTERFACE -include
                       ${PROJECT_SOURCE_DIR}/src/show/windows/posix.h)
target_link_libraries(windows_libraries INTERFACE ${WINDOWS_LIBRARIES_STATIC_LDFLAGS} ole32 -static)

add_library(audio STATIC src/audio/device.cpp src/audio/stream.cpp src/audio/sdl_output.cpp
            src/audio/silent_output.cpp src/audio/wasapi_output.cpp src/audio/heard_schedule.cpp
            src/audio/sample_source.cpp)
target_include_directories(audio PUBLIC src/audio)
target_link_libraries(audio PUBLIC windows_libraries)

add_library(show_core STATIC src/show/show_setup.cpp src/show/timeline_loop.cpp
            src/gfx/dot_circles.cpp src/show/desktop_windows.cpp src/show/windows/sdl12_video.cpp
            src/show/windows/png_image.cpp)
target_include_directories(show_core PUBLIC src/show src/gfx)
target_link_libraries(show_core PUBLIC audio)

# A windowed program: no console opens with it. Its icon and version are its resources.
file(WRITE ${CMAKE_BINARY_DIR}/show.rc
     "1 ICON \"${PROJECT_SOURCE_DIR}/desktop/org.brimvale.show.ico\"\n")
add_executable(show WIN32 src/show/main.cpp ${CMAKE_BINARY_DIR}/show.rc)
set_target_properties(show PROPERTIES OUTPUT_NAME brimvale-show)
target_link_libraries(show PRIVATE show_core)

# For the tests: the hashes of the frames the timeline presents, as on Linux.
add_executable(frame_hash tests/frame_hash.cpp)
target_link_libraries(frame_hash PRIVATE show_core)
# and the program started as Explorer starts it, with no console and no standard handles.
add_executable(windows_launch tests/windows_launch.cpp)
target_link_libraries(windows_launch PRIVATE -static)

set(windows_media media/brimvale.mp3 media/step1.png "media/this is coffee.png"
    media/the_machine.png media/q_portal.png media/all_done.png)
add_custom_target(media ALL COMMAND ${CMAKE_COMMAND} -E copy ${windows_media} ${CMAKE_BINARY_DIR}
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})

# For the measurement: the program with its flips timed from inside (tests/windows_flips.cpp).
add_executable(show_timed WIN32 src/show/main.cpp tests/windows_flips.cpp)
target_link_libraries(show_timed PRIVATE show_core -Wl,--wrap=SDL_Flip)
