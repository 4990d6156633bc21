# Where the programs may create directories, change modes and take file locks: only in
# Platform/fs, which holds the rules for private directories, state files and locks once.
# Library and program sources elsewhere call Platform/fs; tests, tools/ and the guest
# programs (which run inside the guest, not as the user) are not held to it.

function(kivo_check_file_safety_rules)
  set(calls "mkdirat|mkdir|fchmodat|fchmod|lchmod|chmod|flock")
  # A system call qualified with "::", or an unqualified call after an operator, an opening
  # parenthesis, "return" or at the start of a statement; a member named the same
  # (`Operations::mkdir`, `x.chmod`) is not one.
  set(qualified "(^|[^A-Za-z0-9_:])::(${calls})[ \t]*\\(")
  set(unqualified "(^[ \t]*|[(=!;{,&|?][ \t]*|return[ \t]+)(${calls})[ \t]*\\(")
  set(patterns "")
  foreach(folder Support Platform KivoProtocol KivoTransport Ostrel Brannic bridges Pellory HostApp)
    list(APPEND patterns "${PROJECT_SOURCE_DIR}/${folder}/*.h" "${PROJECT_SOURCE_DIR}/${folder}/*.cpp")
  endforeach()
  file(GLOB_RECURSE sources RELATIVE "${PROJECT_SOURCE_DIR}" ${patterns})
  set(violations "")
  foreach(source IN LISTS sources)
    if(source MATCHES "^Platform/fs/|_test\\.cpp$|_test_support\\.h$|/testdata/|/testing/")
      continue()
    endif()
    file(STRINGS "${PROJECT_SOURCE_DIR}/${source}" found REGEX "${qualified}|${unqualified}")
    if(found)
      list(APPEND violations "${source}")
    endif()
  endforeach()
  if(violations)
    list(JOIN violations "\n  " text)
    message(FATAL_ERROR "mkdir, chmod or flock called outside Platform/fs (see cmake/FileSafetyRules.cmake); "
                        "use Platform/fs's private directories, atomic files and locks in:\n  ${text}")
  endif()
endfunction()
