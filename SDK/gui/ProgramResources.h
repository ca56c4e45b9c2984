#pragma once
// The pictures built into the program, found by kind and name (names are
// compared ignoring letter case): the bitmap strips, JPEG pictures and
// icons of res/images, and
// whatever the program or a test registers at run time.
//
// GUI thread only (the table has no lock).

#include <string>
#include <string_view>

enum class TResourceKind { Bitmap, Icon };

struct TBuiltInResource {
    const char* Name;
    const unsigned char* Data;
    unsigned long Size;
};

// The bytes of the resource, empty when the program has none of that name.
std::string_view FindProgramResource(TResourceKind kind, std::string_view name);
// Adds or replaces a resource (empty bytes remove it).
void RegisterProgramResource(TResourceKind kind, std::string_view name, std::string bytes);

// The built-in strips and JPEG pictures, and the built-in icons (PNG),
// generated into ImageResources.cpp from res/images.
extern const TBuiltInResource kBuiltInBitmaps[];
extern const int kBuiltInBitmapCount;
extern const TBuiltInResource kBuiltInIcons[];
extern const int kBuiltInIconCount;
