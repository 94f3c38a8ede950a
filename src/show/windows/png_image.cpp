// IMG_Load over libpng, reading through SDL's RWops. Like SDL_image on Linux it sets no gamma, so
// libpng hands over the file's pixels as they are; palettes and grey are expanded, 16-bit samples
// cut to 8, and the result is a 32-bit surface (with alpha where the file has any).
#include <SDL_image.h>
#include <png.h>

#include <csetjmp>
#include <cstdlib>

namespace {

void read_from(png_structp png, png_bytep data, size_t length) {
  auto* source = static_cast<SDL_RWops*>(png_get_io_ptr(png));
  if (SDL_RWread(source, data, 1, length) != length) png_error(png, "the file ends early");
}

void report(png_structp png, png_const_charp message) {
  SDL_SetError("%s", message);
  longjmp(png_jmpbuf(png), 1);
}

void ignore_warning(png_structp, png_const_charp) {}

// No C++ object lives across the setjmp: libpng leaves by longjmp on any error.
SDL_Surface* decode(SDL_RWops* source) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, report, ignore_warning);
  if (!png) return nullptr;
  png_infop info = png_create_info_struct(png);
  SDL_Surface* volatile surface = nullptr;
  png_bytep* volatile rows = nullptr;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    if (surface) SDL_FreeSurface(surface);
    std::free(rows);
    return nullptr;
  }
  png_set_read_fn(png, source, read_from);
  png_read_info(png, info);
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_bgr(png);
  bool alpha = (png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) ||
               png_get_valid(png, info, PNG_INFO_tRNS);
  if (!alpha) png_set_filler(png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  int width = static_cast<int>(png_get_image_width(png, info));
  int height = static_cast<int>(png_get_image_height(png, info));
  surface = SDL_CreateRGBSurface(0, width, height, 32, 0x00ff0000, 0x0000ff00, 0x000000ff,
                                 alpha ? 0xff000000 : 0);
  rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
  if (!surface || !rows) png_error(png, "out of memory");
  for (int y = 0; y < height; y++)
    rows[y] = static_cast<png_bytep>(surface->pixels) + y * surface->pitch;
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::free(rows);
  return surface;
}

}  // namespace

SDL_Surface* IMG_Load_RW(SDL_RWops* source, int free_source) {
  if (!source) return nullptr;
  SDL_Surface* surface = decode(source);
  if (free_source) SDL_RWclose(source);
  return surface;
}

SDL_Surface* IMG_Load(const char* file) {
  return IMG_Load_RW(SDL_RWFromFile(file, "rb"), 1);
}
