#!/usr/bin/env bash
# Builds the show as a Windows program into build-windows/brimvale-show-windows.zip: the program,
# linked statically, with its media, README.txt and LICENSE. Every library it needs is built with
# Debian's mingw-w64 from the sources Debian serves for the release this machine runs, fetched
# through an apt configuration of the script's own; nothing else is downloaded. The built libraries
# are kept in build-windows/deps-KEY, KEY naming their versions, the compiler and this recipe, so
# a second build only builds the show. Where this release's archive lists a source but serves
# none of its files (Debian testing's mpg123 here), Debian's stable release's source is taken from
# the same archive; where neither is served, it exits with 3.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh windows
out=$PWD/build-windows
host=x86_64-w64-mingw32
jobs=$(nproc)
mkdir -p "$out/apt/lists/partial" "$out/sources"

# Debian's source index for this machine's own archive entries, kept apart from the system's.
apt_options=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$out/apt"
  -o Dir::State::Lists="$out/apt/lists" -o Dir::Cache="$out/apt/cache" -q)
rm -f "$out"/apt/*.sources "$out"/apt/*.list
for entry in /etc/apt/sources.list.d/*.sources; do
  [ -s "$entry" ] && sed 's/^Types:.*/Types: deb-src/' "$entry" >"$out/apt/${entry##*/}"
done
for entry in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -s "$entry" ] && sed -n 's/^deb /deb-src /p' "$entry" >"$out/apt/${entry##*/}"
done
apt-get "${apt_options[@]}" update >/dev/null

packages=(zlib libpng1.6 libsdl2 mpg123 lame libsndfile libsamplerate)
# The newest version of a source package whose tarballs the archive has: a security update's
# may be listed where its pool is not served.
fetch() { # PACKAGE -> prints the folder of its source, with Debian's patches applied
  local package=$1 listed with_patches
  # Where the archive has no version's packaging (Debian's patches), the upstream tarball alone.
  for with_patches in 1 0; do
    for listed in $(apt-cache "${apt_options[@]}" showsrc "$package" | sed -n 's/^Version: //p' | sort -rV); do
      local version=${listed#*:}
      local folder=$out/sources/${package}_$version
      if [ ! -e "$folder/unpacked" ]; then
        # apt-get fails where a file is listed but not served; the tarballs it fetched are enough.
        (cd "$out/sources" && apt-get "${apt_options[@]}" source --download-only "$package=$listed" >/dev/null 2>&1) || true
        local tarball debian=$out/sources/${package}_$version.debian.tar.xz
        tarball=$(ls "$out/sources/${package}_${version%-*}.orig.tar."* 2>/dev/null | grep -v '\.asc$' | head -1) || true
        [ -n "$tarball" ] && { [ -s "$debian" ] || [ $with_patches = 0 ]; } || continue
        rm -rf "$folder" && mkdir -p "$folder"
        tar -x -C "$folder" --strip-components=1 -f "$tarball"
        if [ -s "$debian" ]; then
          tar -x -C "$folder" -f "$debian"
          local patch
          for patch in $(sed 's/#.*//' "$folder/debian/patches/series" 2>/dev/null); do
            patch -d "$folder" -p1 -s -f <"$folder/debian/patches/$patch" >/dev/null
          done
        else
          version="${version%-*} (upstream tarball; Debian's packaging not served)"
        fi
        echo "$version" >"$folder/unpacked"
      fi
      echo "$package $(cat "$folder/unpacked")" >>"$out/versions.new"
      echo "$folder"
      return
    done
  done
  return 1
}
# Adds Debian's stable release's sources, from the archive of this machine's first Debian entry.
add_stable() {
  local archive
  archive=$({ grep -ohsE 'https?://[^ ]+/debian( |$)' /etc/apt/sources.list.d/*.sources \
    /etc/apt/sources.list /etc/apt/sources.list.d/*.list || true; } | head -1 | tr -d ' ')
  [ -n "$archive" ] && [ ! -e "$out/apt/stable.sources" ] || return 1
  printf 'Types: deb-src\nURIs: %s\nSuites: stable\nComponents: main\nSigned-By: %s\n' "$archive" \
    /usr/share/keyrings/debian-archive-keyring.gpg >"$out/apt/stable.sources"
  apt-get "${apt_options[@]}" update >/dev/null
}
rm -f "$out/versions.new"
declare -A source_of
for package in "${packages[@]}"; do
  source_of[$package]=$(fetch "$package") && continue
  if add_stable && source_of[$package]=$(fetch "$package"); then
    echo "windows: this release's archive serves no source of $package: Debian stable's instead" >&2
    continue
  fi
  echo "windows: Debian serves no source of $package here" >&2
  exit 3
done
"$host-g++-posix" --version | head -1 >>"$out/versions.new"
# The sources, the compiler and this recipe name the libraries built.
key=$(cat "$out/versions.new" scripts/windows.sh | md5sum | cut -c1-12)
prefix=$out/deps-$key
mv "$out/versions.new" "$out/versions"

cat >"$out/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $host-gcc-posix)
set(CMAKE_CXX_COMPILER $host-g++-posix)
set(CMAKE_RC_COMPILER $host-windres)
set(CMAKE_FIND_ROOT_PATH $prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH=

failed() { # LOG
  tail -30 "$1" >&2
  echo "windows: building a library failed; its log is $1" >&2
  exit 1
}
# CMake 4 (Debian testing) refuses projects that ask for a CMake older than 3.5 unless told.
build_with_cmake() { # PACKAGE OPTION...
  local package=$1 && shift
  local log=$out/work/$package.log && mkdir -p "$out/work"
  cmake -S "${source_of[$package]}" -B "$out/work/$package" -G "Unix Makefiles" -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$out/toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_TESTING=OFF -DCMAKE_POLICY_VERSION_MINIMUM=3.5 "$@" >"$log" 2>&1 || failed "$log"
  cmake --build "$out/work/$package" -j "$jobs" >>"$log" 2>&1 || failed "$log"
  cmake --install "$out/work/$package" >>"$log" 2>&1 || failed "$log"
}
build_with_configure() { # PACKAGE OPTION...
  local package=$1 && shift
  local log=$out/work/$package.log && mkdir -p "$out/work/$package"
  (cd "$out/work/$package" && "${source_of[$package]}/configure" --host=$host --prefix="$prefix" \
    --disable-shared --enable-static CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" "$@" &&
    make -j "$jobs" && make install) >"$log" 2>&1 || failed "$log"
}

if [ ! -e "$prefix/done" ]; then
  started=$(date +%s)
  echo "windows: building the libraries from Debian's sources into $prefix"
  # The show's own build goes too: its configuration names the folder of the libraries it found.
  rm -rf "$out/work" "$out"/deps-* "$out/show"
  # zlib's own configure, which builds in its tree (Debian's tarball has none of its Windows
  # makefiles, and the CMake build of newer releases wants folders that the tarball leaves out).
  echo "  zlib" && mkdir -p "$out/work" && cp -r "${source_of[zlib]}" "$out/work/zlib"
  (cd "$out/work/zlib" && CHOST=$host ./configure --static --prefix="$prefix" && make -j "$jobs" libz.a &&
    make install) >"$out/work/zlib.log" 2>&1 || failed "$out/work/zlib.log"
  echo "  libpng" && build_with_cmake libpng1.6 -DPNG_SHARED=OFF -DPNG_TESTS=OFF -DPNG_TOOLS=OFF \
    -DPNG_EXECUTABLES=OFF -DZLIB_ROOT="$prefix"
  # SDL 2 with only what the show asks of it: a window, its events and sound output.
  echo "  SDL 2" && build_with_cmake libsdl2 -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF \
    -DSDL_JOYSTICK=OFF -DSDL_HAPTIC=OFF -DSDL_HIDAPI=OFF -DSDL_SENSOR=OFF -DSDL_POWER=OFF \
    -DSDL_RENDER=OFF -DSDL_OPENGL=OFF -DSDL_OPENGLES=OFF -DSDL_VULKAN=OFF -DSDL_RENDER_D3D=OFF \
    -DSDL_XINPUT=OFF -DSDL_CCACHE=OFF
  echo "  mpg123" && build_with_configure mpg123 --disable-components --enable-libmpg123
  echo "  lame" && build_with_configure lame --disable-frontend --disable-decoder --disable-gtktest
  echo "  libsndfile" && build_with_cmake libsndfile -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_REGTEST=OFF -DENABLE_CPACK=OFF -DENABLE_EXTERNAL_LIBS=OFF -DENABLE_MPEG=ON \
    -DINSTALL_MANPAGES=OFF
  echo "  libsamplerate" && build_with_cmake libsamplerate -DLIBSAMPLERATE_EXAMPLES=OFF
  touch "$prefix/done"
  echo "windows: libraries built in $(($(date +%s) - started)) s"
fi

# The show itself, and the zip: the program, its media, README.txt and LICENSE, in one folder.
cmake -S . -B "$out/show" -DCMAKE_TOOLCHAIN_FILE="$out/toolchain.cmake" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$out/show" -j "$jobs"
"$host-strip" "$out/show/brimvale-show.exe"
folder=$out/brimvale-show
rm -rf "$folder" "$out/brimvale-show-windows.zip" && mkdir -p "$folder"
cp "$out/show/brimvale-show.exe" media/* LICENSE "$folder/"
sed 's/$/\r/' docs/windows-readme.txt >"$folder/README.txt"
(cd "$out" && cmake -E tar cf brimvale-show-windows.zip --format=zip brimvale-show)
echo "windows: $out/brimvale-show-windows.zip ($(du -k "$out/brimvale-show-windows.zip" | cut -f1) KiB)"
