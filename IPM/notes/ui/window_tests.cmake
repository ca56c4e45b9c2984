# The notes window's tests.
kyv_gui_test(kyv_noteui_window_tests SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/window/NoteShortcut_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/window/NoteListView_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/window/FormNotepad_test.cpp
  LIBS kyv_noteui)
if(TARGET kyv_noteui_window_tests)
  target_compile_definitions(kyv_noteui_window_tests PRIVATE KYV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()

# A shortcut run while the client runs, in a real X window with a window
# manager: the real program hands its command line over to the test's
# running hub.
find_program(KYV_XVFB Xvfb)
find_program(KYV_OPENBOX openbox)
find_program(KYV_XLOGO xlogo)
find_program(KYV_GIO gio)
if(KYV_TESTS AND KYV_XVFB AND KYV_OPENBOX AND KYV_XLOGO AND KYV_GIO)
  kyv_gui_test(kyv_noteui_real_window_tests SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/window/NotepadRealWindow_test.cpp
    LIBS kyv_noteui client)
  if(TARGET kyv_noteui_real_window_tests)
    target_compile_definitions(kyv_noteui_real_window_tests PRIVATE KYVCENTER_PATH="$<TARGET_FILE:kyvcenter>"
      KYV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    add_dependencies(kyv_noteui_real_window_tests kyvcenter)
    add_test(NAME kyv_noteui_openbox
      COMMAND ${PROJECT_SOURCE_DIR}/scripts/xvfb-any -screen 1024x768x24
              ${PROJECT_SOURCE_DIR}/controls/tests/openbox_run.sh
              $<TARGET_FILE:kyv_noteui_real_window_tests> --gtest_filter=*RealWindow*
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/IPM)
    set_tests_properties(kyv_noteui_openbox PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=xcb;KYV_OPENBOX=1" LABELS gui TIMEOUT 180)
  endif()
endif()
