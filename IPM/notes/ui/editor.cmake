# The note editor's and the search window's sources.
list(APPEND kyv_noteui_sources
  ${CMAKE_CURRENT_SOURCE_DIR}/FormNewMyNote.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/FormSearchNotes.cpp
)
