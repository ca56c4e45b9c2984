# The note editor's and the search window's tests.
if(KYV_TESTS)
  file(GLOB noteui_editor_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/editor/*_test.cpp)
  kyv_gui_test(IPM_noteui_editor_tests SOURCES ${noteui_editor_tests} LIBS kyv_noteui)
  target_compile_definitions(IPM_noteui_editor_tests PRIVATE KYV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
