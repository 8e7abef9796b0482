// Build tool: writes the application icon as a PNG file for the desktop's icon theme.
//
//   write_icon SIZE OUTPUT.png

#include "host/app_icon.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: write_icon SIZE OUTPUT.png\n";
    return 2;
  }
  // Stays 0 when stoi throws, so the range check below also refuses text that is no number.
  // Trailing characters are ignored: "64px" gives 64.
  int size = 0;
  try {
    size = std::stoi(argv[1]);
  } catch (const std::exception&) {
  }
  if (size < 16 || size > 1024) {
    std::cerr << "write_icon: SIZE must be a number from 16 to 1024, not '" << argv[1] << "'\n";
    return 2;
  }
  const auto pixels = kelvane::drawAppIcon(size);
  // The pixbuf borrows the samples without copying them, so `pixels` must outlive it. A row is
  // size * 4 bytes, 256 for size 64.
  GdkPixbuf* icon =
      gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4, nullptr, nullptr);
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(icon, argv[2], "png", &error, nullptr);
  g_object_unref(icon);
  if (!saved) {
    std::cerr << "write_icon: cannot write " << argv[2] << ": " << error->message << '\n';
    g_error_free(error);
    return 1;
  }
  return 0;
}
