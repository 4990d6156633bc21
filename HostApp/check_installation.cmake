# Installs the build into a scratch prefix and checks what an installation needs: the layout, the
# seals of the application's bundle and of the developer tools' still verify against the installed
# anchors, bin/korvane leads into the bundle and runs, the units name the installed service and
# carry its hardening (and `systemd-analyze verify` accepts them where it is installed), and
# install_manifest.txt lists every file installed.
cmake_policy(SET CMP0057 NEW)
set(prefix "${BUILD_DIR}/install-check")
file(REMOVE_RECURSE "${prefix}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status})")
endif()
set(app "${prefix}/${APPDIR}/Korvane.app")
execute_process(COMMAND "${CODESIGN}" verify --anchors "${prefix}/${APPDIR}/trust-anchors.json" --deep "${app}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the installed bundle does not verify: ${out}")
endif()
# The developer-tool stand-ins beside it, in their fake Xcode bundle with its seal intact.
execute_process(COMMAND "${CODESIGN}" verify --anchors "${prefix}/${APPDIR}/trust-anchors.json"
                        "${prefix}/${APPDIR}/Xcode.app"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the installed developer-tool bundle does not verify: ${out}")
endif()
file(READ "${prefix}/share/systemd/user/korvane-ostrel.service" service)
if(NOT service MATCHES "ExecStart=${app}/Contents/XPCServices/Ostrel.xpc/Contents/MacOS/ostrel\n")
  message(FATAL_ERROR "the service unit does not start the installed service:\n${service}")
endif()
foreach(setting IN ITEMS "NoNewPrivileges=yes" "RestrictAddressFamilies=AF_UNIX" "PrivateNetwork=yes"
                         "SystemCallFilter=@system-service" "ProtectKernelTunables=yes"
                         "ProtectKernelModules=yes" "ProtectControlGroups=yes")
  string(FIND "${service}" "\n${setting}\n" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "the service unit lacks ${setting}:\n${service}")
  endif()
endforeach()
foreach(writable IN ITEMS "ProtectHome=" "ProtectSystem=" "ReadOnlyPaths=")
  string(FIND "${service}" "\n${writable}" found)
  if(NOT found EQUAL -1)
    message(FATAL_ERROR "the service unit narrows where granted workspaces may lie (${writable}):\n${service}")
  endif()
endforeach()
file(READ "${prefix}/share/systemd/user/korvane-ostrel.socket" socket)
if(NOT socket MATCHES "ListenStream=%t/korvane/com.velmora.korvane.ostrel.sock\n")
  message(FATAL_ERROR "the socket unit does not listen where clients connect:\n${socket}")
endif()
# The layout.
foreach(path IN ITEMS "${app}/Contents/MacOS/korvane" "${app}/Contents/XPCServices/Ostrel.xpc/Contents/MacOS/ostrel"
                      "${app}/Contents/Helpers/Brannic.app/Contents/MacOS/brannic" "${prefix}/${APPDIR}/trust-anchors.json"
                      "${prefix}/${APPDIR}/Xcode.app/Contents/Developer/usr/bin/xcodebuild"
                      "${prefix}/${APPDIR}/Xcode.app/Contents/Developer/usr/bin/xcrun"
                      "${prefix}/share/systemd/user/korvane-ostrel.socket" "${prefix}/share/systemd/user/korvane-ostrel.service")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "the installation lacks ${path}")
  endif()
endforeach()
# The desktop manifest pin goes with the installation exactly when the build wrote one.
set(pin "${BUILD_DIR}/bundles/desktop-manifest.sha256")
if(EXISTS "${pin}")
  file(READ "${pin}" built)
  file(READ "${prefix}/${APPDIR}/desktop-manifest.sha256" installed)
  if(NOT built STREQUAL installed)
    message(FATAL_ERROR "the installed desktop manifest pin differs from the built one")
  endif()
endif()
# bin/korvane: a relative link into the bundle that runs as the bundle's program.
if(NOT IS_SYMLINK "${prefix}/bin/korvane")
  message(FATAL_ERROR "bin/korvane is not a link")
endif()
file(REAL_PATH "${prefix}/bin/korvane" target)
file(REAL_PATH "${app}/Contents/MacOS/korvane" expected)
if(NOT target STREQUAL expected)
  message(FATAL_ERROR "bin/korvane leads to ${target}, not ${expected}")
endif()
execute_process(COMMAND "${prefix}/bin/korvane" --version RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0 OR NOT out MATCHES "^korvane ")
  message(FATAL_ERROR "bin/korvane --version: ${status} ${out}")
endif()
# The manifest: every file and link under the prefix is listed, so an uninstall removes them all.
file(STRINGS "${BUILD_DIR}/install_manifest.txt" manifest)
file(GLOB_RECURSE installed LIST_DIRECTORIES false "${prefix}/*")
foreach(path IN LISTS installed)
  if(NOT path IN_LIST manifest)
    message(FATAL_ERROR "install_manifest.txt does not list ${path}")
  endif()
endforeach()
# systemd's own check, where systemd is there to ask.
find_program(SYSTEMD_ANALYZE systemd-analyze)
if(SYSTEMD_ANALYZE)
  # A user manager needs a runtime directory; a scratch one serves where the session has none.
  file(MAKE_DIRECTORY "${prefix}/.runtime")
  file(CHMOD "${prefix}/.runtime" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "XDG_RUNTIME_DIR=${prefix}/.runtime"
                          "${SYSTEMD_ANALYZE}" --user verify --man=no
                          "${prefix}/share/systemd/user/korvane-ostrel.socket" "${prefix}/share/systemd/user/korvane-ostrel.service"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  # Unknown or misspelt settings are only warnings to it: any remark is a failure here.
  if(NOT status EQUAL 0 OR NOT out STREQUAL "")
    message(FATAL_ERROR "systemd-analyze verify refuses the units (${status}):\n${out}")
  endif()
endif()
foreach(private IN ITEMS developer.key platform.key)
  file(GLOB_RECURSE leaked "${prefix}/*${private}")
  if(leaked)
    message(FATAL_ERROR "a private signing key was installed: ${leaked}")
  endif()
endforeach()
file(REMOVE_RECURSE "${prefix}")
