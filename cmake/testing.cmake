# velmor_add_test(NAME name SOURCES ... LIBS ... [DESKTOP [DESKTOP_ARGS --atspi ...]] [ARGS ...])
# DESKTOP runs the test inside the virtual desktop (Xvfb, private D-Bus session,
# unlocked gnome-keyring, fresh HOME and XDG folders). ARGS go to the test program.
set(VELMOR_DESKTOP_RUNNER "${CMAKE_SOURCE_DIR}/tests/desktop/run-in-desktop")
function(velmor_add_test)
  cmake_parse_arguments(T "DESKTOP" "NAME;TIMEOUT" "SOURCES;LIBS;DESKTOP_ARGS;ARGS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  # The tests' shared helpers (the one loopback HTTP server).
  target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  target_compile_definitions(${T_NAME} PRIVATE
    VELMOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VELMOR_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(T_DESKTOP)
    add_test(NAME ${T_NAME} COMMAND ${VELMOR_DESKTOP_RUNNER} ${T_DESKTOP_ARGS} -- $<TARGET_FILE:${T_NAME}> ${T_ARGS})
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME} ${T_ARGS})
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
endfunction()
