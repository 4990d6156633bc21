# Code signing in the build. The first build of a tree makes development identities with
# kivo-codesign; their private keys stay in <build>/codesign/private and never leave the build
# tree. Two anchors are made: a "platform" anchor standing for the platform vendor's own
# signing and a "developer" anchor for the developer programme, each with one signing leaf:
#   developer  team ${KIVO_DEVELOPMENT_TEAM}, under the developer anchor (the system's bundles)
#   platform   no team, store-signing marker field, under the platform anchor (stand-in tools)
# The anchors file is written to ${KIVO_TRUST_ANCHORS_FILE} and beside the bundles in
# ${KIVO_BUNDLE_DIR}, where the installed programs look for it.
#
# Layout of the system's bundles (the runner host lies three path components below the host
# application's bundle):
#   ${KIVO_HOST_BUNDLE}                                 Korvane.app
#   ${KIVO_HOST_BUNDLE}/Contents/XPCServices/Ostrel.xpc the runner service
#   ${KIVO_HOST_BUNDLE}/Contents/Helpers/Brannic.app    the runner host
#
#   kivo_sign_bundle(TARGET ostrel
#                    BUNDLE "${KIVO_HOST_BUNDLE}/Contents/XPCServices/Ostrel.xpc"
#                    IDENTIFIER com.velmora.korvane.ostrel VERSION ${KIVO_BUNDLE_VERSION} SHORT_VERSION ${PROJECT_VERSION}
#                    ENTITLEMENTS "${CMAKE_CURRENT_SOURCE_DIR}/ostrel.entitlements.json"
#                    PROVISIONING_PROFILE)
#   kivo_sign_bundle(TARGET korvane BUNDLE "${KIVO_HOST_BUNDLE}" IDENTIFIER com.velmora.korvane
#                    ENTITLEMENTS ... PROVISIONING_PROFILE CONTAINS ostrel brannic)
#
# kivo_sign_bundle lays out BUNDLE (Contents/Info.json, Contents/MacOS/<executable>, an
# embedded provisioning profile when asked), signs it and verifies the signature (deeply)
# against the development anchors. CONTAINS names the targets whose bundles lie inside this
# one: they are signed first, and this bundle is signed again whenever one of them is.
# kivo_sign_executable signs a single executable in place after each link.

set(KIVO_SIGNING_DIR "${CMAKE_BINARY_DIR}/codesign")
set(KIVO_DEVELOPMENT_TEAM "KIVODEV001" CACHE STRING "Team identifier of the development signing identity")
set(KIVO_BUNDLE_DIR "${CMAKE_BINARY_DIR}/bundles" CACHE PATH "Where the signed bundles are laid out")
set(KIVO_HOST_BUNDLE "${KIVO_BUNDLE_DIR}/Korvane.app")
set(KIVO_TRUST_ANCHORS_FILE "${KIVO_SIGNING_DIR}/trust-anchors.json")
set(KIVO_APP_GROUP "group.com.velmora.korvane")

file(MAKE_DIRECTORY "${KIVO_SIGNING_DIR}/private" "${KIVO_SIGNING_DIR}/stamps" "${KIVO_BUNDLE_DIR}")
file(CHMOD "${KIVO_SIGNING_DIR}/private" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

set(_kivo_identity_files
    "${KIVO_SIGNING_DIR}/private/developer.key" "${KIVO_SIGNING_DIR}/developer.json"
    "${KIVO_SIGNING_DIR}/private/platform.key" "${KIVO_SIGNING_DIR}/platform.json"
    "${KIVO_TRUST_ANCHORS_FILE}" "${KIVO_BUNDLE_DIR}/trust-anchors.json")

# Naming the tool target in COMMAND builds it first without making the identities depend on
# its binary: a rebuilt tool must not mint new keys and re-sign everything.
add_custom_command(
  OUTPUT ${_kivo_identity_files}
  COMMAND kivo-codesign make-anchor --name "Kivo Development Platform Root"
          --key private/platform-root.key --certificate platform-root.json
  COMMAND kivo-codesign make-anchor --name "Kivo Development Root"
          --key private/developer-root.key --certificate developer-root.json
  COMMAND kivo-codesign issue --issuer-key private/developer-root.key --issuer-certificate developer-root.json
          --name "Kivo Development" --team "${KIVO_DEVELOPMENT_TEAM}"
          --key private/developer.key --certificate developer.json
  COMMAND kivo-codesign issue --issuer-key private/platform-root.key --issuer-certificate platform-root.json
          --name "Kivo Development Platform" --field 1.2.840.113635.100.6.1.9=
          --key private/platform.key --certificate platform.json
  COMMAND kivo-codesign anchors --out trust-anchors.json
          --platform platform-root.json --developer developer-root.json
  COMMAND ${CMAKE_COMMAND} -E copy trust-anchors.json "${KIVO_BUNDLE_DIR}/trust-anchors.json"
  WORKING_DIRECTORY "${KIVO_SIGNING_DIR}"
  COMMENT "Making the development signing identities"
  VERBATIM)
add_custom_target(kivo_signing_identities DEPENDS ${_kivo_identity_files})

function(_kivo_identity_arguments identity out_var)
  if(NOT identity)
    set(identity developer)
  endif()
  if(NOT identity MATCHES "^(developer|platform)$")
    message(FATAL_ERROR "IDENTITY must be developer or platform, not '${identity}'")
  endif()
  set(${out_var} --key "${KIVO_SIGNING_DIR}/private/${identity}.key"
                 --certificate "${KIVO_SIGNING_DIR}/${identity}.json" PARENT_SCOPE)
endfunction()

function(kivo_sign_bundle)
  cmake_parse_arguments(ARG "PROVISIONING_PROFILE"
                        "TARGET;BUNDLE;IDENTIFIER;VERSION;SHORT_VERSION;ENTITLEMENTS;IDENTITY;EXECUTABLE_NAME;REQUIREMENT"
                        "CONTAINS" ${ARGN})
  foreach(required TARGET BUNDLE IDENTIFIER)
    if(NOT ARG_${required})
      message(FATAL_ERROR "kivo_sign_bundle needs ${required}")
    endif()
  endforeach()
  if(NOT ARG_EXECUTABLE_NAME)
    set(ARG_EXECUTABLE_NAME "$<TARGET_FILE_NAME:${ARG_TARGET}>")
  endif()
  _kivo_identity_arguments("${ARG_IDENTITY}" identity_args)

  set(stamp "${KIVO_SIGNING_DIR}/stamps/${ARG_TARGET}.signed")
  set(layout_args bundle --executable "$<TARGET_FILE:${ARG_TARGET}>" --identifier "${ARG_IDENTIFIER}"
                  --name "${ARG_EXECUTABLE_NAME}")
  if(ARG_VERSION)
    list(APPEND layout_args --version "${ARG_VERSION}")
  endif()
  if(ARG_SHORT_VERSION)
    list(APPEND layout_args --short-version "${ARG_SHORT_VERSION}")
  endif()
  set(profile_command "")
  if(ARG_PROVISIONING_PROFILE)
    set(profile "${KIVO_SIGNING_DIR}/stamps/${ARG_TARGET}.provisionprofile")
    set(profile_command COMMAND kivo-codesign profile --team "${KIVO_DEVELOPMENT_TEAM}"
                                --group "${KIVO_APP_GROUP}" --out "${profile}")
    list(APPEND layout_args --profile "${profile}")
  endif()
  list(APPEND layout_args "${ARG_BUNDLE}")

  set(sign_args sign ${identity_args} --identifier "${ARG_IDENTIFIER}")
  set(depends ${ARG_TARGET} ${_kivo_identity_files})
  if(ARG_ENTITLEMENTS)
    list(APPEND sign_args --entitlements "${ARG_ENTITLEMENTS}")
    list(APPEND depends "${ARG_ENTITLEMENTS}")
  endif()
  if(ARG_REQUIREMENT)
    list(APPEND sign_args --requirement "${ARG_REQUIREMENT}")
  endif()
  list(APPEND sign_args "${ARG_BUNDLE}")
  foreach(inner IN LISTS ARG_CONTAINS)
    list(APPEND depends "${KIVO_SIGNING_DIR}/stamps/${inner}.signed")
  endforeach()

  add_custom_command(
    OUTPUT "${stamp}"
    ${profile_command}
    COMMAND kivo-codesign ${layout_args}
    COMMAND kivo-codesign ${sign_args}
    COMMAND kivo-codesign verify --anchors "${KIVO_TRUST_ANCHORS_FILE}" --deep "${ARG_BUNDLE}"
    COMMAND ${CMAKE_COMMAND} -E touch "${stamp}"
    DEPENDS ${depends}
    COMMENT "Signing ${ARG_BUNDLE}"
    VERBATIM)
  add_custom_target(${ARG_TARGET}_bundle ALL DEPENDS "${stamp}")
  add_dependencies(${ARG_TARGET}_bundle kivo_signing_identities)
  foreach(inner IN LISTS ARG_CONTAINS)
    add_dependencies(${ARG_TARGET}_bundle ${inner}_bundle)
  endforeach()
endfunction()

function(kivo_sign_executable)
  cmake_parse_arguments(ARG "" "TARGET;IDENTIFIER;ENTITLEMENTS;IDENTITY;REQUIREMENT" "" ${ARGN})
  if(NOT ARG_TARGET OR NOT ARG_IDENTIFIER)
    message(FATAL_ERROR "kivo_sign_executable needs TARGET and IDENTIFIER")
  endif()
  _kivo_identity_arguments("${ARG_IDENTITY}" identity_args)
  set(sign_args sign ${identity_args} --identifier "${ARG_IDENTIFIER}")
  if(ARG_ENTITLEMENTS)
    list(APPEND sign_args --entitlements "${ARG_ENTITLEMENTS}")
  endif()
  if(ARG_REQUIREMENT)
    list(APPEND sign_args --requirement "${ARG_REQUIREMENT}")
  endif()
  add_custom_command(TARGET ${ARG_TARGET} POST_BUILD
                     COMMAND kivo-codesign ${sign_args} "$<TARGET_FILE:${ARG_TARGET}>"
                     COMMENT "Signing $<TARGET_FILE_NAME:${ARG_TARGET}>"
                     VERBATIM)
  add_dependencies(${ARG_TARGET} kivo_signing_identities)
endfunction()
