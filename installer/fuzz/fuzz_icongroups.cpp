// Fuzzer of the icon-group reader: any bytes as a module file, read through
// the same range-checked reader as a file on disk.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "installer/IconGroups.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kyvinst::TModuleBytes module;
    module.Size = size;
    module.Read = [&](uint64_t offset, void* to, size_t n) {
        // The reader promises to ask only for ranges inside the size.
        if (offset > size || n > size - offset) std::abort();
        if (n > 0) std::memcpy(to, data + offset, n);
        return true;
    };
    std::vector<std::string> names;
    if (kyvinst::ReadIconGroupNames(module, &names)) {
        size_t total = 0;
        for (const std::string& n : names) total += n.size() + 1;
        // Every name came out of the section, which lies in the input.
        if (total > size) std::abort();
    } else if (!names.empty()) {
        std::abort();
    }
    return 0;
}
