// Stand-ins for the image registry and the picture download cache in the
// HTML builder's fuzzer: the registry knows no strip (no picture is added)
// and nothing is downloaded, so the fuzzer needs neither the program's
// built-in pictures nor a network.

#include <string>

#include "SDK/gui/ImageRegistry.h"
#include "richformat/RFCache.h"

int GetResImageIndex(const std::string&, int) { return -1; }
TImageList* GetResImageList() { return nullptr; }
void RequestPicture(TRFPictureList*, int, HWND) {}
