# Meetings with real parts: the virtual microphone of a private sound server,
# the diarizer helper, a program killed while it records or processes.
add_executable(vocira_meeting_crash_child ${CMAKE_CURRENT_LIST_DIR}/meeting_crash_child.cpp)
target_link_libraries(vocira_meeting_crash_child PRIVATE vocira_desktop_core)
target_compile_definitions(vocira_meeting_crash_child PRIVATE VOCIRA_DIARIZER_PATH="$<TARGET_FILE:vocira-diarizer>")
vocira_warnings(vocira_meeting_crash_child)

add_executable(vocira_meeting_integration_tests ${CMAKE_CURRENT_LIST_DIR}/meeting_record_test.cpp)
target_link_libraries(vocira_meeting_integration_tests PRIVATE vocira_desktop_core vocira_test_temp_dir GTest::gtest
                      GTest::gtest_main)
target_compile_definitions(vocira_meeting_integration_tests PRIVATE
  VOCIRA_DIARIZER_PATH="$<TARGET_FILE:vocira-diarizer>"
  VOCIRA_MEETING_CRASH_CHILD="$<TARGET_FILE:vocira_meeting_crash_child>")
add_dependencies(vocira_meeting_integration_tests vocira-diarizer vocira_meeting_crash_child)
vocira_warnings(vocira_meeting_integration_tests)
add_test(NAME desktop.meetings.integration
  COMMAND ${PROJECT_SOURCE_DIR}/tools/testenv/run-in-desktop.sh --pulse --
          $<TARGET_FILE:vocira_meeting_integration_tests>)
set_tests_properties(desktop.meetings.integration PROPERTIES LABELS integration TIMEOUT 300)

# Processing speed and the meetings list, printed as figures.
add_executable(vocira_meeting_bench ${CMAKE_CURRENT_LIST_DIR}/../../bench/meeting_bench.cpp)
target_link_libraries(vocira_meeting_bench PRIVATE vocira_desktop_core vocira_test_temp_dir vocira_test_wav
                      vocira_test_run_program)
vocira_warnings(vocira_meeting_bench)
