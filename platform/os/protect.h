#pragma once
// Per-user data protection for secrets kept in settings files (passwords,
// proxy credentials). A value is sealed with AES-256-GCM under a random key
// that only the current user can read: a 32-byte key file, mode 0600, in a
// 0700 folder ($KYV_PROTECT_DIR, else $XDG_CONFIG_HOME/kyv/, else
// ~/.config/kyv/). The key file is made on first use.
//
// A protected value is text: the marker "prot1:" followed by base64 of
// nonce (12 bytes) + ciphertext + tag (16 bytes). A value without the marker
// was written by an older version in the clear and is read as it is.
//
// All functions may be called from any thread.

#include <string>
#include <string_view>

// Marker that starts every protected value.
inline constexpr std::string_view kProtectMarker = "prot1:";

// Protects `plain` (any bytes). Answers the marked value, or an empty text
// when the key cannot be read or made (no home folder, no rights): the
// caller must not store the secret then. An empty plain text still gives a
// non-empty marked value, so an empty answer always means failure.
std::string os_protect(std::string_view plain);

// Reads a stored value. Unmarked: *plain := stored, true. Marked: decrypts
// and checks the tag; true with the plain text, or false with *plain empty
// when the value is malformed, tampered with, sealed under another user's
// key, or the key is missing. Never throws.
bool os_unprotect(std::string_view stored, std::string* plain);

// The client's names for the two operations. UnprotectText answers an empty
// text when a marked value cannot be opened.
std::string ProtectText(std::string_view text);
std::string UnprotectText(std::string_view stored);

// Folder holding the key file, with a trailing '/'; empty when no folder can
// be found (no $HOME). Does not create it.
std::string os_protect_dir();
