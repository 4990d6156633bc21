# Run by `cmake --install` (included from HostApp's install rules), in two halves around the
# installation of the bundle: before it, which of the directories the installation needs exist
# already; after it, the systemd user units, the bin/korvane link, and the record an uninstall
# reads (every file written and every directory this installation created), with the uninstall
# script beside the bundle.
#
# The units go where the systemd user manager looks for them: <prefix>/share/systemd/user,
# which it reads as $XDG_DATA_HOME/systemd/user for a prefix of ~/.local and as
# $XDG_DATA_DIRS/systemd/user for /usr/local and /usr; for the prefix /usr the distribution's
# own directory (pkg-config's systemduserunitdir) is used instead. KIVO_SYSTEMD_USER_UNIT_DIR
# names another directory (absolute, or relative to the prefix).
#
# Expects: KIVO_INSTALL_APPDIR, KIVO_SYSTEMD_USER_UNIT_DIR, KIVO_SYSTEMD_PACKAGE_USER_UNIT_DIR,
# KIVO_SOURCE_DIR, OSTREL_SERVICE_IDENTIFIER and CMAKE_INSTALL_PREFIX.

macro(kivo_install_paths)
  string(REGEX REPLACE "(.)/+$" "\\1" _kivo_prefix "${CMAKE_INSTALL_PREFIX}")
  if(_kivo_prefix MATCHES "\n")
    message(FATAL_ERROR "the installation prefix holds a line break")
  endif()
  set(_kivo_appdir "${_kivo_prefix}/${KIVO_INSTALL_APPDIR}")
  if(KIVO_SYSTEMD_USER_UNIT_DIR)
    if(IS_ABSOLUTE "${KIVO_SYSTEMD_USER_UNIT_DIR}")
      set(_kivo_unitdir "${KIVO_SYSTEMD_USER_UNIT_DIR}")
    else()
      set(_kivo_unitdir "${_kivo_prefix}/${KIVO_SYSTEMD_USER_UNIT_DIR}")
    endif()
  elseif(_kivo_prefix STREQUAL "/usr" AND KIVO_SYSTEMD_PACKAGE_USER_UNIT_DIR MATCHES "^/usr/")
    set(_kivo_unitdir "${KIVO_SYSTEMD_PACKAGE_USER_UNIT_DIR}")
  else()
    set(_kivo_unitdir "${_kivo_prefix}/share/systemd/user")
  endif()
  set(_kivo_record "${_kivo_appdir}/install-record.txt")
endmacro()

# Before anything is installed: the directories this installation will create, deepest first.
macro(kivo_install_begin)
  kivo_install_paths()
  set(_kivo_created_directories "")
  # A staged installation (DESTDIR) is removed by its package: of the directories only the
  # bundle's own is ours.
  set(_kivo_needed "${_kivo_prefix}/bin" "${_kivo_appdir}" "${_kivo_unitdir}")
  if(NOT "$ENV{DESTDIR}" STREQUAL "")
    set(_kivo_needed "")
    list(APPEND _kivo_created_directories "${_kivo_appdir}")
  endif()
  foreach(_kivo_directory IN LISTS _kivo_needed)
    while(NOT EXISTS "$ENV{DESTDIR}${_kivo_directory}" AND NOT _kivo_directory STREQUAL "/")
      list(APPEND _kivo_created_directories "${_kivo_directory}")
      get_filename_component(_kivo_directory "${_kivo_directory}" DIRECTORY)
    endwhile()
  endforeach()
  # Installing again over an installation keeps what the first one created.
  if(EXISTS "$ENV{DESTDIR}${_kivo_record}")
    file(STRINGS "$ENV{DESTDIR}${_kivo_record}" _kivo_previous REGEX "^directory ")
    foreach(_kivo_line IN LISTS _kivo_previous)
      string(SUBSTRING "${_kivo_line}" 10 -1 _kivo_directory)
      list(APPEND _kivo_created_directories "${_kivo_directory}")
    endforeach()
  endif()
  list(REMOVE_DUPLICATES _kivo_created_directories)
endmacro()

macro(kivo_install_installed _kivo_path)
  message(STATUS "Installing: $ENV{DESTDIR}${_kivo_path}")
  # As CMake lists what it installs itself: the final path, without DESTDIR.
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_kivo_path}")
endmacro()

macro(kivo_install_finish)
  kivo_install_paths()
  # The units name the service by its installed path.
  set(OSTREL_INSTALLED_EXECUTABLE "${_kivo_appdir}/Korvane.app/Contents/XPCServices/Ostrel.xpc/Contents/MacOS/ostrel")
  foreach(_kivo_unit korvane-ostrel.socket korvane-ostrel.service)
    configure_file("${KIVO_SOURCE_DIR}/Ostrel/systemd/${_kivo_unit}.in" "$ENV{DESTDIR}${_kivo_unitdir}/${_kivo_unit}" @ONLY)
    kivo_install_installed("${_kivo_unitdir}/${_kivo_unit}")
  endforeach()
  file(MAKE_DIRECTORY "$ENV{DESTDIR}${_kivo_prefix}/bin")
  file(RELATIVE_PATH _kivo_target "${_kivo_prefix}/bin" "${_kivo_appdir}/Korvane.app/Contents/MacOS/korvane")
  file(CREATE_LINK "${_kivo_target}" "$ENV{DESTDIR}${_kivo_prefix}/bin/korvane" SYMBOLIC)
  kivo_install_installed("${_kivo_prefix}/bin/korvane")
  file(COPY_FILE "${KIVO_SOURCE_DIR}/cmake/korvane-uninstall" "$ENV{DESTDIR}${_kivo_appdir}/uninstall")
  file(CHMOD "$ENV{DESTDIR}${_kivo_appdir}/uninstall" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
       GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  kivo_install_installed("${_kivo_appdir}/uninstall")
  kivo_install_installed("${_kivo_record}")

  # The record: every file as it will lie once installed, then the created directories, deepest
  # first, so the uninstall removes the empty ones in that order.
  set(_kivo_lines "")
  foreach(_kivo_file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    string(APPEND _kivo_lines "file ${_kivo_file}\n")
  endforeach()
  set(_kivo_sorted "")
  foreach(_kivo_directory IN LISTS _kivo_created_directories)
    string(LENGTH "${_kivo_directory}" _kivo_length)
    math(EXPR _kivo_key "100000 - ${_kivo_length}")
    list(APPEND _kivo_sorted "${_kivo_key}\t${_kivo_directory}")
  endforeach()
  list(SORT _kivo_sorted)
  foreach(_kivo_entry IN LISTS _kivo_sorted)
    string(REGEX REPLACE "^[0-9]+\t" "" _kivo_directory "${_kivo_entry}")
    string(APPEND _kivo_lines "directory ${_kivo_directory}\n")
  endforeach()
  file(WRITE "$ENV{DESTDIR}${_kivo_record}" "${_kivo_lines}")

  # A prefix whose unit directory the user manager does not read gets the units all the same,
  # with a word on how to make them visible.
  if(DEFINED ENV{XDG_DATA_HOME} AND IS_ABSOLUTE "$ENV{XDG_DATA_HOME}")
    set(_kivo_data_home "$ENV{XDG_DATA_HOME}")
  else()
    set(_kivo_data_home "$ENV{HOME}/.local/share")
  endif()
  if("$ENV{DESTDIR}" STREQUAL "" AND
     NOT _kivo_unitdir MATCHES "^(/usr/share|/usr/local/share|/usr/lib|/usr/local/lib|/etc)/systemd/user$" AND
     NOT _kivo_unitdir STREQUAL "${_kivo_data_home}/systemd/user" AND
     NOT _kivo_unitdir STREQUAL "$ENV{HOME}/.config/systemd/user")
    message(WARNING "The systemd user manager does not read ${_kivo_unitdir}: run "
                    "`systemctl --user link ${_kivo_unitdir}/korvane-ostrel.socket ${_kivo_unitdir}/korvane-ostrel.service` "
                    "before enabling the socket, or install with --prefix ~/.local, /usr/local or /usr.")
  endif()
endmacro()
