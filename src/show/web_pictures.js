// Where the show's IMG_Load finds the pictures that the page decoded: Module.preloadedImages in
// Debian 12's Emscripten, a variable of the module in later ones (Debian 13 on).
Module.preloadImage = function(path, image) {
  (typeof preloadedImages == 'object' ? preloadedImages : Module.preloadedImages)[path] = image;
};
