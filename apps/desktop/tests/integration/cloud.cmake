# A cloud dictation end to end: the pipeline with the real microphone capture
# on the virtual microphone, the keyring, the cloud client's loopback service
# and a paste into the paste test window. Registered once the whole tree is
# read: the test window is made by the inject library, read after this folder.
function(vocira_desktop_add_cloud_end_to_end_test)
  if(NOT TARGET vocira_inject_test_window)
    return()
  endif()
  add_test(NAME cloud.dictation.integration
    COMMAND ${CMAKE_COMMAND} -E env VOCIRA_CLOUD_E2E=1
            VOCIRA_TEST_WINDOW=$<TARGET_FILE:vocira_inject_test_window>
            ${PROJECT_SOURCE_DIR}/tools/testenv/run-in-desktop.sh --x --dbus --pulse --keyring --
            $<TARGET_FILE:vocira_desktop_tests> --gtest_filter=CloudDictationEndToEnd.*)
  set_tests_properties(cloud.dictation.integration PROPERTIES LABELS integration TIMEOUT 600
    FAIL_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL vocira_desktop_add_cloud_end_to_end_test)

# Figures: release to paste of 3 s and 12 s cloud dictations.
add_executable(vocira_cloud_bench_release_to_paste ${CMAKE_CURRENT_LIST_DIR}/../../bench/cloud_release_to_paste.cpp)
target_link_libraries(vocira_cloud_bench_release_to_paste PRIVATE vocira_desktop_core vocira_cloud_fake_service
                      vocira_test_temp_dir GTest::gtest)
vocira_warnings(vocira_cloud_bench_release_to_paste)
