#pragma once
// Base64 (RFC 4648 alphabet, "=" padding, no line breaks) over 8-bit
// strings: how the client carries pictures and files inside text.

#include <string>
#include <string_view>

// Standard Base64 of bytes; empty input gives empty text.
std::string EncodeBase64(std::string_view bytes);

// Lenient inverse: characters outside the alphabet (line breaks, blanks...)
// are skipped, decoding stops at the first padded group, and values left
// over that do not make a group of four are dropped. Never throws; any
// failure inside gives empty bytes.
std::string DecodeBase64(std::string_view text);
