# The whole uninstaller on the Windows build: its resources as an
# independent tool reads them, and tests/uninstaller_test.cpp under Wine
# with the real registry and shell of a Wine prefix of its own (its own list
# of installed programs, Desktop and processes, so that no other test sees
# them), on a virtual X display for its dialogs. Included by
# tests/CMakeLists.txt right after it lists the test sources.
if(NOT WIN32)
  return()
endif()

list(FILTER test_sources EXCLUDE REGEX "/uninstaller_test\\.cpp$")

# The dialogs' texts are the program's own.
add_executable(uninstaller_test ${CMAKE_CURRENT_LIST_DIR}/../uninstaller_test.cpp
                                ${CMAKE_SOURCE_DIR}/product/uninstaller_texts.cpp)
target_compile_options(uninstaller_test PRIVATE ${LUMORA_WARNINGS})
target_link_libraries(uninstaller_test PRIVATE lumora_test_support lumora_payload GTest::gtest_main)
add_dependencies(uninstaller_test product_lumora product_core product_uninstaller product_updater)
add_test(NAME uninstaller_test_wine
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/uninstaller_wine.sh $<TARGET_FILE:uninstaller_test>
                 ${CMAKE_BINARY_DIR}/wineprefix-uninstaller)
set_tests_properties(uninstaller_test_wine PROPERTIES TIMEOUT 900)

find_program(LUMORA_WRESTOOL wrestool)
add_test(NAME uninstaller_manifest
         COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:product_uninstaller>
                 -DMANIFEST=${CMAKE_SOURCE_DIR}/product/lumora-uninstaller.manifest -DWRESTOOL=${LUMORA_WRESTOOL}
                 -DWORK=${CMAKE_BINARY_DIR}/test-work/uninstaller_manifest
                 -P ${CMAKE_CURRENT_LIST_DIR}/check_uninstaller_manifest.cmake)
