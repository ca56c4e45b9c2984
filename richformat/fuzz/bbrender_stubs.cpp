// Stand-ins for the BB-code rendering fuzzer: no built-in pictures (the
// smileys stay text) and no downloads (pictures are only named).

#include <string>
#include <string_view>

#include "SDK/gui/ProgramResources.h"
#include "richformat/RFCache.h"

std::string_view FindProgramResource(TResourceKind, std::string_view) { return {}; }
void RequestPicture(TRFPictureList*, int, HWND) {}
