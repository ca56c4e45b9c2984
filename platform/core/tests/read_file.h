// The whole content of a file, for tests of every folder.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

// The bytes of the file at `path`; "" when it cannot be read.
inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
