# The notes window's sources.
list(APPEND kyv_noteui_sources
  ${CMAKE_CURRENT_SOURCE_DIR}/FormNotepad.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/NoteListView.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/NoteShortcut.cpp
)
