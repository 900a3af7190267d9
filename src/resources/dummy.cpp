// The library only carries the compiled-in pictures.
