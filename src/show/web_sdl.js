// The show's canvases in the browser's SDL. Its own SDL keeps a surface's pixels in a canvas,
// reads them back into memory at every lock and copies them out at the unlock, pixel array by
// pixel array. The surfaces the show locks are fresh canvases that it draws whole in memory and
// only then shows: their memory is the picture, it starts black as on the desktop, and the unlock
// puts it into the canvas in one call, straight from the show's memory.
mergeInto(LibraryManager.library, {
  SDL_CreateRGBSurface__deps: ['$SDL'],
  SDL_CreateRGBSurface: function(flags, width, height, depth, rmask, gmask, bmask, amask) {
    var surface = SDL.makeSurface(width, height, flags, false, 'CreateRGBSurface', rmask, gmask, bmask, amask);
    var data = SDL.surfaces[surface];
    if (data.buffer) HEAPU8.fill(0, data.buffer, data.buffer + width * height * 4);
    return surface;
  },

  SDL_LockSurface__deps: ['$SDL', 'malloc'],
  SDL_LockSurface: function(surface) {
    var data = SDL.surfaces[surface];
    if (data.locked++) return 0;
    if (!data.buffer) {
      data.buffer = _malloc(data.width * data.height * 4);
      HEAPU8.fill(0, data.buffer, data.buffer + data.width * data.height * 4);
      {{{ makeSetValue('surface', C_STRUCTS.SDL_Surface.pixels, 'data.buffer', 'void*') }}};
    }
    return 0;
  },

  SDL_UnlockSurface__deps: ['$SDL'],
  SDL_UnlockSurface: function(surface) {
    var data = SDL.surfaces[surface];
    if (!data.locked || --data.locked) return;
    var pixels = new Uint8ClampedArray(HEAPU8.buffer, data.buffer, data.width * data.height * 4);
    data.ctx.putImageData(new ImageData(pixels, data.width, data.height), 0, 0);
  },
});
