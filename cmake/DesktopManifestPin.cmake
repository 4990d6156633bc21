# Writes the desktop manifest pin: the SHA-256 of the desktop guest image's manifest.json (as
# scripts/build-desktop-guest leaves it) into PIN, beside the trust anchors, mode 0644. Without a
# built image the pin is removed, so desktop mode boots nothing rather than a stale image.
#   cmake -DMANIFEST=<image>/manifest.json -DPIN=<bundles>/desktop-manifest.sha256 -P DesktopManifestPin.cmake
if(EXISTS "${MANIFEST}" AND NOT IS_SYMLINK "${MANIFEST}" AND NOT IS_DIRECTORY "${MANIFEST}")
  file(SHA256 "${MANIFEST}" digest)
  set(content "${digest}\n")
  set(current "")
  if(EXISTS "${PIN}")
    file(READ "${PIN}" current)
  endif()
  if(NOT current STREQUAL content)
    file(WRITE "${PIN}.tmp" "${content}")
    file(CHMOD "${PIN}.tmp" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    file(RENAME "${PIN}.tmp" "${PIN}")
    message(STATUS "Desktop manifest pin: ${digest}")
  endif()
elseif(EXISTS "${PIN}")
  file(REMOVE "${PIN}")
  message(STATUS "Desktop manifest pin removed: no desktop guest image at ${MANIFEST}")
endif()
