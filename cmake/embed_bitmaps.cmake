# Writes a C++ source that builds the pictures of a folder into the
# program (see SDK/gui/ProgramResources.h): the bitmap strips (*.bmp) and
# the JPEG pictures (*.jpg, taken as raw data) as the table
# kBuiltInBitmaps, the icons (*.png) as kBuiltInIcons, whose names also go
# into the module's icon-group section (SDK/IconGroupSection.h) in the
# table's order.
# Run as: cmake -DIN_DIR=<folder of *.bmp> -DOUT=<file.cpp> -P embed_bitmaps.cmake
file(GLOB bitmaps "${IN_DIR}/*.bmp" "${IN_DIR}/*.jpg")
list(SORT bitmaps)
file(GLOB icons "${IN_DIR}/*.png")
list(SORT icons)
set(body "// The program's built-in bitmap strips, made at build time from\n// res/images/*.bmp.\n\n#include \"SDK/IconGroupSection.h\"\n#include \"SDK/gui/ProgramResources.h\"\n\nnamespace {\n\n")
set(table "")
set(i 0)
foreach(path IN LISTS bitmaps)
  get_filename_component(name "${path}" NAME_WE)
  file(READ "${path}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){20})" "\\1\n    " bytes "${bytes}")
  string(APPEND body "const unsigned char kStrip${i}[] = {  // ${name}\n    ${bytes}\n};\n")
  string(APPEND table "    {\"${name}\", kStrip${i}, sizeof(kStrip${i})},\n")
  math(EXPR i "${i} + 1")
endforeach()
set(icon_table "")
set(icon_names "")
foreach(path IN LISTS icons)
  get_filename_component(name "${path}" NAME_WE)
  # The names as separate literals between "\0" literals, so that a name
  # cannot run into the escape and the last one ends with the literal's
  # own zero.
  if(icon_names STREQUAL "")
    set(icon_names "\"${name}\"")
  else()
    string(APPEND icon_names " \"\\0\" \"${name}\"")
  endif()
  file(READ "${path}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){20})" "\\1\n    " bytes "${bytes}")
  string(APPEND body "const unsigned char kStrip${i}[] = {  // ${name}\n    ${bytes}\n};\n")
  string(APPEND icon_table "    {\"${name}\", kStrip${i}, sizeof(kStrip${i})},\n")
  math(EXPR i "${i} + 1")
endforeach()
if(icon_table STREQUAL "")
  set(icon_table "    {nullptr, nullptr, 0},\n")
endif()
string(APPEND body "\n}  // namespace\n\nconst TBuiltInResource kBuiltInBitmaps[] = {\n${table}};\n")
string(APPEND body "const TBuiltInResource kBuiltInIcons[] = {\n${icon_table}};\n")
string(APPEND body "const int kBuiltInIconCount = kBuiltInIcons[0].Name ? int(sizeof(kBuiltInIcons) / sizeof(kBuiltInIcons[0])) : 0;\n")
string(APPEND body "\n// The icons' names for installers, in the table's order.\nKYV_ICON_GROUP_SECTION(\"\" ${icon_names});\n")
string(APPEND body "const int kBuiltInBitmapCount = int(sizeof(kBuiltInBitmaps) / sizeof(kBuiltInBitmaps[0]));\n")
file(WRITE "${OUT}.tmp" "${body}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
