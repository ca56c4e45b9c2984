# kyv_test(NAME SOURCES... LIBS libs... [LABELS labels...])
# Builds one GoogleTest executable and registers its tests with CTest.
function(kyv_test name)
  if(NOT KYV_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  set(props "")
  if(T_LABELS)
    set(props PROPERTIES LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 ${props})
endfunction()

# kyv_gui_test(NAME SOURCES... LIBS libs...)
# A test program of windows and drawing: kyv_test with Qt's test library,
# the leak suppressions of the Qt layer, the label "gui" and the folder the
# tests save their screenshots to.
function(kyv_gui_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  kyv_test(${name} SOURCES ${T_SOURCES} ${PROJECT_SOURCE_DIR}/platform/ui/tests/lsan_suppressions.cpp
           LIBS ${T_LIBS} Qt6::Test LABELS gui)
  if(TARGET ${name})
    target_compile_definitions(${name} PRIVATE KYV_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
  endif()
endfunction()

# kyv_fuzz_test(NAME SCRIPT args...)
# A fuzzing run: scripts/SCRIPT builds the fuzzers with clang (libFuzzer)
# from the sources, so they run whatever compiler this build uses, and runs
# them with args. Registered only when clang++ is there, with the label
# "fuzz" that the default test run leaves out.
function(kyv_fuzz_test name script)
  find_program(KYV_CLANGXX clang++)
  if(NOT KYV_TESTS OR NOT KYV_CLANGXX)
    return()
  endif()
  add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/scripts/${script} ${ARGN})
  set_tests_properties(${name} PROPERTIES
    LABELS fuzz
    TIMEOUT 600
    ENVIRONMENT "CLANGXX=${KYV_CLANGXX}")
endfunction()
