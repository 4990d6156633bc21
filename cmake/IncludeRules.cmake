# Which headers a source may include, beyond the one-way order of the top-level folders:
# - test-only helpers (the headers in `testing/` folders) are included by tests, the programs
#   tests start (`testdata/`) and other test helpers only, never by a library or program source;
# - inside KivoProtocol, whose folders are topics of the contract and include one another freely,
#   two layers hold: the shared vocabularies (`*_vocabulary.h`) at the bottom include no other
#   KivoProtocol header than vocabularies, and the snapshot aggregates at the top (the autonomy
#   state, the companion state, the wire payloads and their envelope) are included only by an
#   aggregate above them and their own source. Tests may include anything.

# The aggregates from the bottom up; an aggregate may include those of a lower rank only.
set(_KIVO_PROTOCOL_AGGREGATES
    "autonomy/autonomy_state.h=1"
    "autonomy/now_view.h=2"
    "state/companion_state.h=2"
    "wire/event.h=3"
    "wire/intent.h=3"
    "wire/wire_envelope.h=4")

function(_kivo_is_test_source source out)
  if(source MATCHES "_test\\.cpp$|_test_support\\.h$|/testdata/|/testing/|^(tests|bench|fuzz)/")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# The rank of a KivoProtocol header (path below KivoProtocol/): 0 for a vocabulary, the
# aggregate's rank for an aggregate, -1 for any other header.
function(_kivo_protocol_rank header out)
  set(rank -1)
  if(header MATCHES "_vocabulary\\.h$")
    set(rank 0)
  endif()
  foreach(pair IN LISTS _KIVO_PROTOCOL_AGGREGATES)
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 aggregate)
    if(header STREQUAL aggregate)
      list(GET pair 1 rank)
    endif()
  endforeach()
  set(${out} ${rank} PARENT_SCOPE)
endfunction()

function(kivo_check_include_rules)
  set(patterns "")
  foreach(folder Support Platform KivoProtocol KivoTransport Ostrel Brannic bridges Pellory HostApp tools)
    list(APPEND patterns "${PROJECT_SOURCE_DIR}/${folder}/*.h" "${PROJECT_SOURCE_DIR}/${folder}/*.cpp")
  endforeach()
  file(GLOB_RECURSE sources RELATIVE "${PROJECT_SOURCE_DIR}" ${patterns})
  set(violations "")
  foreach(source IN LISTS sources)
    _kivo_is_test_source("${source}" is_test)
    if(is_test)
      continue()
    endif()
    file(STRINGS "${PROJECT_SOURCE_DIR}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    if(NOT includes)
      continue()
    endif()
    set(own_rank -1)
    if(source MATCHES "^KivoProtocol/(.*)$")
      set(own "${CMAKE_MATCH_1}")
      string(REGEX REPLACE "\\.cpp$" ".h" own_header "${own}")
      _kivo_protocol_rank("${own_header}" own_rank)
    endif()
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" header "${line}")
      if(header MATCHES "/testing/")
        list(APPEND violations "${source} includes the test-only ${header}")
        continue()
      endif()
      if(NOT source MATCHES "^KivoProtocol/" OR NOT header MATCHES "^KivoProtocol/(.*)$")
        continue()
      endif()
      set(included "${CMAKE_MATCH_1}")
      if(included STREQUAL own_header)
        continue()
      endif()
      _kivo_protocol_rank("${included}" rank)
      if(own_rank EQUAL 0 AND NOT rank EQUAL 0)
        list(APPEND violations "${source}, a shared vocabulary, includes ${header}, which is not one")
      elseif(rank GREATER 0 AND NOT own_rank GREATER rank)
        list(APPEND violations "${source} includes the snapshot aggregate ${header} from below it")
      endif()
    endforeach()
  endforeach()
  if(violations)
    list(JOIN violations "\n  " text)
    message(FATAL_ERROR "Include layering broken (see cmake/IncludeRules.cmake):\n  ${text}")
  endif()
endfunction()
