// A module for the icon-group tests: its table holds four groups, and its
// code would announce a load (it must never run).
#include <cstdio>
#include <cstdlib>

#include "SDK/IconGroupSection.h"

KYV_ICON_GROUP_SECTION("FIRST" "\0" "second" "\0" "THIRD" "\0" "Fourth");

__attribute__((constructor)) static void AnnounceLoad() {
    if (const char* mark = std::getenv("KYV_TEST_MODULE_MARK")) {
        if (FILE* f = std::fopen(mark, "w")) std::fclose(f);
    }
}
