// Where the show's IMG_Load finds the pictures that the page decoded: Module.preloadedImages in
// Debian 12's Emscripten, a variable of the module in Debian 13's, Browser.preloadedImages in
// later ones. False where none is found: the page then has Emscripten decode the file itself.
Module.preloadImage = function(path, image) {
  var table = typeof preloadedImages == 'object' ? preloadedImages
            : typeof Browser == 'object' && Browser.preloadedImages ? Browser.preloadedImages
            : Module.preloadedImages;
  if (!table) return false;
  table[path] = image;
  return true;
};
