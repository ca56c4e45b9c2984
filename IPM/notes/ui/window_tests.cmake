# The notes window's tests.
kyv_gui_test(kyv_noteui_window_tests SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/window/NoteShortcut_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/window/NoteListView_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/window/FormNotepad_test.cpp
  LIBS kyv_noteui)
if(TARGET kyv_noteui_window_tests)
  target_compile_definitions(kyv_noteui_window_tests PRIVATE KYV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
