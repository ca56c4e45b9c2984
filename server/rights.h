// Bits of a connection's rights word, as the server tests them.
#pragma once

#include <cstdint>

constexpr int KYV_RIGHT_INFO = 1;          // information messages
constexpr int KYV_RIGHT_MESSAGES = 4;      // messages, history and objects
constexpr int KYV_RIGHT_ADMIN = 8;         // administration and other users' objects
constexpr int KYV_RIGHT_ALL_OBJECTS = KYV_RIGHT_ADMIN;  // read and subscribe to every object
constexpr int KYV_RIGHT_CHUID = 16;        // switching the user of a connection
constexpr int KYV_RIGHT_PRIVILEGED = 128;  // privileged kinds, server commands, expired messages, the any-guid
constexpr uint32_t KYV_RIGHTS_PROVISIONAL = 0x70000000;  // a login waiting for its own status
constexpr uint32_t KYV_RIGHTS_PEER = 0x7FFFFFFF;         // a peer server's connection
