# The Windows side of lumora-installer.exe beyond its code, and the tests
# that run the real program under Wine.
#
# Its resources (lumora-installer.rc): the manifest, the version block and
# icon group 3, whose six PNG images are rendered from the product mark at
# build time. Compiled on their own so that no compiler option of the program
# reaches the resource compiler.
find_program(LUMORA_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(LUMORA_ICOTOOL icotool REQUIRED)
set(lumora_icon_svg ${CMAKE_SOURCE_DIR}/frontend/src/assets/icon.svg)
set(lumora_icon_dir ${CMAKE_BINARY_DIR}/generated/installer-icon)
set(lumora_icon ${lumora_icon_dir}/lumora-installer.ico)
set(lumora_icon_render "")
set(lumora_icon_images "")
foreach(size 256 128 64 48 32 16)
  list(APPEND lumora_icon_render
       COMMAND ${LUMORA_RSVG_CONVERT} --width=${size} --height=${size} --format=png
               --output=${lumora_icon_dir}/${size}.png ${lumora_icon_svg})
  list(APPEND lumora_icon_images --raw=${lumora_icon_dir}/${size}.png)
endforeach()
add_custom_command(OUTPUT ${lumora_icon}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${lumora_icon_dir}
  ${lumora_icon_render}
  COMMAND ${LUMORA_ICOTOOL} --create --output=${lumora_icon} ${lumora_icon_images}
  DEPENDS ${lumora_icon_svg}
  COMMENT "Rendering the installer's icons from the product mark"
  VERBATIM)
add_custom_target(lumora_installer_icon DEPENDS ${lumora_icon})

add_library(lumora_installer_resources OBJECT lumora-installer.rc)
add_dependencies(lumora_installer_resources lumora_installer_icon)
set_property(SOURCE lumora-installer.rc APPEND PROPERTY INCLUDE_DIRECTORIES
             ${CMAKE_SOURCE_DIR} ${lumora_icon_dir})
set_property(SOURCE lumora-installer.rc APPEND PROPERTY OBJECT_DEPENDS
             ${lumora_icon} ${CMAKE_SOURCE_DIR}/lumora-installer.manifest)
target_link_libraries(lumora-installer PRIVATE lumora_installer_resources)
# Its trust decision for WebView2 runtime libraries: Microsoft's signature.
target_link_libraries(lumora-installer PRIVATE lumora_webview2_trust)

# The installer as scripts/sign.sh makes it once it has signed the payload's
# programs: the same program, linked with signing/payload.zip (the payload
# repacked from the signed programs) in place of the built payload, into
# signing/lumora-installer.exe. Built only when asked for:
# cmake --build --preset windows-release --target lumora-installer-signed-payload
if(LUMORA_RELEASE)
  set(signed_payload ${CMAKE_BINARY_DIR}/signing/payload.zip)
  lumora_embed_source(${CMAKE_BINARY_DIR}/generated/signed-payload.S lumora_payload ${signed_payload})
  add_library(lumora_signed_payload STATIC EXCLUDE_FROM_ALL ${CMAKE_BINARY_DIR}/generated/signed-payload.S
              ${CMAKE_SOURCE_DIR}/resources.cpp)
  target_include_directories(lumora_signed_payload PUBLIC ${CMAKE_SOURCE_DIR})
  add_executable(lumora-installer-signed-payload WIN32 EXCLUDE_FROM_ALL main.cpp)
  set_target_properties(lumora-installer-signed-payload PROPERTIES
    OUTPUT_NAME lumora-installer RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/signing)
  target_compile_options(lumora-installer-signed-payload PRIVATE ${LUMORA_WARNINGS})
  get_target_property(installer_libraries lumora-installer LINK_LIBRARIES)
  list(TRANSFORM installer_libraries REPLACE "^lumora_payload$" lumora_signed_payload)
  target_link_libraries(lumora-installer-signed-payload PRIVATE ${installer_libraries})
  lumora_release_file(lumora-installer-signed-payload SHA256)
endif()

# The resources as independent tools read them back from the built program.
find_program(LUMORA_WRESTOOL wrestool)
find_program(LUMORA_PERES peres)
add_test(NAME installer_resources
         COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:lumora-installer>
                 -DMANIFEST=${CMAKE_SOURCE_DIR}/lumora-installer.manifest
                 -DWRESTOOL=${LUMORA_WRESTOOL} -DPERES=${LUMORA_PERES}
                 -DWORK=${CMAKE_BINARY_DIR}/test-work/installer_resources
                 -P ${CMAKE_SOURCE_DIR}/tests/windows/check_installer_resources.cmake)
# Finds the message box a program shows and describes it, for the tests
# below that click through it on a virtual X display.
add_executable(dialog_probe ${CMAKE_SOURCE_DIR}/tests/windows/dialog_probe.cpp)
target_compile_options(dialog_probe PRIVATE ${LUMORA_WARNINGS} -municode)
target_link_options(dialog_probe PRIVATE -municode)

find_package(Python3 REQUIRED COMPONENTS Interpreter)

# Under Wine there is no WebView2 runtime: the real program tells the user so
# in the system's language, offers the download page and ends with status 1
# and its one-line report (on a virtual X display, in a Wine prefix of its
# own).
add_test(NAME installer_without_webview2
         COMMAND xvfb-run -a -s "-screen 0 1280x800x24 -noreset"
                 ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/windows/check_installer_without_webview2.py
                 $<TARGET_FILE:lumora-installer> $<TARGET_FILE:dialog_probe>
                 ${CMAKE_BINARY_DIR}/test-work/installer_without_webview2
                 ${CMAKE_BINARY_DIR}/wineprefix-without-webview2)
set_tests_properties(installer_without_webview2 PROPERTIES TIMEOUT 300)

# Still under Wine, without a runtime: the notice's simple window installs
# through the same service as the page, checked on disk, in the registry and
# in each of the page's languages.
add_test(NAME installer_native_face
         COMMAND xvfb-run -a -s "-screen 0 1280x800x24 -noreset"
                 ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/windows/check_installer_native_face.py
                 $<TARGET_FILE:lumora-installer> $<TARGET_FILE:dialog_probe> ${LUMORA_PAYLOAD_FILE}
                 ${LUMORA_SITE_URL}
                 ${CMAKE_BINARY_DIR}/test-work/installer_native_face
                 ${CMAKE_BINARY_DIR}/wineprefix-native-face $<TARGET_FILE:file_holder>)
set_tests_properties(installer_native_face PROPERTIES TIMEOUT 480)

# The session it starts in: a second copy brings the first one's window
# forward and ends with 0; on a window station no one sees, it ends with 1.
add_executable(hidden_station_run ${CMAKE_SOURCE_DIR}/tests/windows/hidden_station_run.cpp)
target_compile_options(hidden_station_run PRIVATE ${LUMORA_WARNINGS} -municode)
target_link_options(hidden_station_run PRIVATE -municode)
add_executable(foreground_probe ${CMAKE_SOURCE_DIR}/tests/windows/foreground_probe.cpp)
target_compile_options(foreground_probe PRIVATE ${LUMORA_WARNINGS} -municode)
target_link_options(foreground_probe PRIVATE -municode)
add_test(NAME installer_session
         COMMAND xvfb-run -a -s "-screen 0 1280x800x24 -noreset"
                 ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/windows/check_installer_session.py
                 $<TARGET_FILE:lumora-installer> $<TARGET_FILE:dialog_probe> $<TARGET_FILE:hidden_station_run>
                 $<TARGET_FILE:foreground_probe>
                 ${CMAKE_BINARY_DIR}/test-work/installer_session
                 ${CMAKE_BINARY_DIR}/wineprefix-installer-session)
set_tests_properties(installer_session PROPERTIES TIMEOUT 300)

# A stand-in for the WebView2 runtime's client library, so that the program
# can be run through whole sessions under Wine (on a virtual X display, in a
# Wine prefix of its own).
add_library(fake_webview2_runtime SHARED ${CMAKE_SOURCE_DIR}/tests/windows/fake_webview2/fake_runtime.cpp)
set_target_properties(fake_webview2_runtime PROPERTIES
  OUTPUT_NAME EmbeddedBrowserWebView PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/fake_webview2)
target_include_directories(fake_webview2_runtime PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(fake_webview2_runtime PRIVATE ${LUMORA_WARNINGS})
target_link_options(fake_webview2_runtime PRIVATE -static -static-libgcc -static-libstdc++)
target_link_libraries(fake_webview2_runtime PRIVATE ole32 uuid)
# The stand-in is not signed: the installer as these tests build it, the
# same program with a trust decision that reports the real signature check
# and accepts the stand-in anyway. The shipped program never contains it.
add_executable(lumora-installer-stand-in-trust WIN32 ${CMAKE_SOURCE_DIR}/main.cpp
               ${CMAKE_SOURCE_DIR}/tests/windows/fake_webview2/trust_stand_in.cpp)
set_target_properties(lumora-installer-stand-in-trust PROPERTIES
  OUTPUT_NAME lumora-installer RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/stand-in-trust)
target_compile_options(lumora-installer-stand-in-trust PRIVATE ${LUMORA_WARNINGS})
target_link_libraries(lumora-installer-stand-in-trust PRIVATE
  lumora_app lumora_shell lumora_page_tree lumora_payload lumora_installer_resources)
add_test(NAME installer_with_fake_webview2
         COMMAND xvfb-run -a -s "-screen 0 1280x800x24 -noreset"
                 ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/windows/check_installer_fake_webview2.py
                 $<TARGET_FILE:lumora-installer-stand-in-trust> $<TARGET_FILE:fake_webview2_runtime>
                 $<TARGET_FILE:dialog_probe>
                 ${CMAKE_BINARY_DIR}/test-work/installer_with_fake_webview2
                 ${CMAKE_BINARY_DIR}/wineprefix-fake-webview2)
set_tests_properties(installer_with_fake_webview2 PROPERTIES TIMEOUT 300)

# Libraries a standard user puts beside the installer in a download folder
# are never loaded, with Wine searching the program's folder first as
# Windows does (in a Wine prefix of its own, on a virtual X display).
add_library(planted_dll SHARED ${CMAKE_SOURCE_DIR}/tests/windows/planted_dll.cpp)
set_target_properties(planted_dll PROPERTIES OUTPUT_NAME planted PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/planted)
target_link_options(planted_dll PRIVATE -static -static-libgcc -static-libstdc++)
add_executable(plain_loader ${CMAKE_SOURCE_DIR}/tests/windows/plain_loader.cpp)
target_compile_options(plain_loader PRIVATE -municode)
target_link_options(plain_loader PRIVATE -municode -static -static-libgcc -static-libstdc++)
add_test(NAME installer_planted_dlls
         COMMAND xvfb-run -a -s "-screen 0 1280x800x24"
                 ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/windows/check_installer_planted_dlls.py
                 $<TARGET_FILE:lumora-installer> $<TARGET_FILE:planted_dll> $<TARGET_FILE:plain_loader>
                 $<TARGET_FILE:dialog_probe> $<TARGET_FILE:product_uninstaller>
                 ${CMAKE_BINARY_DIR}/test-work/installer_planted_dlls
                 ${CMAKE_BINARY_DIR}/wineprefix-planted-dlls)
set_tests_properties(installer_planted_dlls PROPERTIES TIMEOUT 300)

find_program(LUMORA_OBJDUMP ${triple}-objdump x86_64-w64-mingw32-objdump REQUIRED)
add_test(NAME installer_image
         COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:lumora-installer> -DOBJDUMP=${LUMORA_OBJDUMP}
                 -P ${CMAKE_SOURCE_DIR}/tests/windows/check_installer_image.cmake)

# The tests that run on the release build too (ctest --preset windows-release):
# the file we ship, its resources, image and checksum, its start under Wine,
# and its signing by scripts/sign.sh with throwaway certificates.
set(lumora_release_tests installer_resources installer_image installer_without_webview2
                         installer_with_fake_webview2 installer_planted_dlls)
if(LUMORA_RELEASE)
  # The PE checksum of the file we ship, as osslsigncode computes it: made
  # again after every edit of the image since the link.
  add_test(NAME installer_pe_checksum
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/release/check_pe_checksum.sh $<TARGET_FILE:lumora-installer>)
  list(APPEND lumora_release_tests installer_pe_checksum)
  add_test(NAME release_signing
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/release/check_sign.sh $<TARGET_FILE:lumora-installer>
                   ${LUMORA_PAYLOAD_FILE} ${CMAKE_BINARY_DIR}/test-work/release_signing)
  set_tests_properties(release_signing PROPERTIES TIMEOUT 600)
  list(APPEND lumora_release_tests release_signing)
  # Every program it ships (itself and those of its payload): stripped,
  # versioned, built with the stack protector, ASLR and DEP, read from the
  # built files.
  add_test(NAME release_shipped_programs
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/release/check_shipped_programs.py
                   ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  list(APPEND lumora_release_tests release_shipped_programs)

  # The size budget of the file we ship.
  add_test(NAME release_program_size
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/release/check_program_size.sh $<TARGET_FILE:lumora-installer>
                   ${CMAKE_BINARY_DIR}/lumora-installer.map ${CMAKE_BINARY_DIR}/product_uninstaller.map)
  list(APPEND lumora_release_tests release_program_size)
endif()
# What they need built besides the installer: cmake --build --preset
# windows-release --target release_test_programs.
add_custom_target(release_test_programs)
foreach(test IN LISTS lumora_release_tests)
  if(TEST ${test})
    set_property(TEST ${test} APPEND PROPERTY LABELS release)
  endif()
endforeach()
foreach(program lumora-installer dialog_probe fake_webview2_runtime lumora-installer-stand-in-trust planted_dll
                plain_loader)
  if(TARGET ${program})
    add_dependencies(release_test_programs ${program})
  endif()
endforeach()
