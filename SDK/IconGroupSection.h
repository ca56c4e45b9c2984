#pragma once
// The names of a module's icon groups, in the order of its icon table, kept
// in an ELF section of the module, so that an installer can answer a
// group's position without loading (and so running) the module.
//
// The section's content: the eight bytes "KYVICONS", then each name
// followed by a zero byte. A name is the group's name as the program looks
// it up (8-bit text); an empty name holds a place and never matches.
//
// A module declares its table once, with the names as string literals
// separated by "\0" literals (so that no name runs into the escape; the
// literal's own closing zero ends the last name):
//   KYV_ICON_GROUP_SECTION("APPMNICON" "\0" "KVIRON" "\0" "ORDALIS");

// The section's name, and the mark its content starts with.
inline constexpr char kIconGroupSectionName[] = ".kyv_icon_groups";
inline constexpr char kIconGroupMagic[] = "KYVICONS";  // 8 bytes, the zero not included
inline constexpr unsigned kIconGroupMagicSize = sizeof(kIconGroupMagic) - 1;

#define KYV_ICON_GROUP_SECTION(names)                                             \
    __attribute__((used, section(".kyv_icon_groups"))) static const char kIconGroupNames[] = \
        "KYVICONS" names
