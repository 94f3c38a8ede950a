// ALSA's own error messages, kept off stderr.
#include <dlfcn.h>

#include "audio.h"

namespace audio {

namespace {

void ignore_alsa_error(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

// Without a sound card ALSA writes its own errors to stderr when SDL's audio tries it, before the
// show's one line that it plays silently. libasound is loaded here, as SDL loads it at run time,
// and stays loaded, so that SDL finds it with the handler already set.
void SilenceAlsaErrors() {
  void* alsa = dlopen("libasound.so.2", RTLD_LAZY);
  if (!alsa) return;
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  auto set_error_handler =
      reinterpret_cast<int (*)(Handler)>(dlsym(alsa, "snd_lib_error_set_handler"));
  if (set_error_handler) set_error_handler(ignore_alsa_error);
}

}  // namespace audio
