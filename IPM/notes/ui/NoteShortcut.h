#pragma once
// A note's desktop shortcut: a desktop entry file whose command starts
// this program with -EDITNOTE="<number>", so running it (from the desktop
// or a file manager) opens the note's editor, in the running client when
// there is one. Symbolic links carry no arguments, hence the entry.
//
// GUI thread only (the icon comes from the program's pictures).
#include <cstdint>
#include <string>

// The note's name made a file name: \ / ? : * " > < | become blanks; an
// empty name becomes "Название не указано" (windows-1251).
std::string NoteShortcutFileName(const std::string& noteName);

// Writes the entry to `file` (windows-1251 path, created 0600 or
// replaced): Name the note's name, Exec `program` (UTF-8 path) with
// -EDITNOTE="id", Icon the 32-pixel picture of the note's colour, written
// as <iconFolder>/ZZZ_NOTE_C<colour>.png (iconFolder windows-1251, made
// 0700 when missing). False with `error` set when anything fails; a
// half-written entry is removed.
bool WriteNoteShortcut(const std::string& file, const std::string& program, int id, uint8_t colour,
                       const std::string& noteName, const std::string& iconFolder, std::string& error);
