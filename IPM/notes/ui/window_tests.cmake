# The notes window's tests.
kyv_gui_test(kyv_noteui_window_tests SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/window/NoteShortcut_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/window/NoteListView_test.cpp
  LIBS kyv_noteui)
