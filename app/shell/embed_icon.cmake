# Build step: writes the PNG named by IN as a C++ byte array (OUT), the icon every window
# of the app carries, so that the app needs no icon file on disk.
#   cmake -DIN=<png> -DOUT=<cpp> -P embed_icon.cmake
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUT}.tmp"
  "#include <cstddef>\n"
  "namespace qmr::app {\n"
  "extern const unsigned char kWindowIconPng[] = {${bytes}};\n"
  "extern const std::size_t kWindowIconPngSize = sizeof kWindowIconPng;\n"
  "}  // namespace qmr::app\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
