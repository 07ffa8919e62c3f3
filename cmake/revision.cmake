# Writes revision.cpp with the 40-hex-digit revision of the source checkout
# (see revision_lookup.cmake for where it comes from). The file is rewritten
# only when the text changes, so an unchanged HEAD triggers no rebuild.
include(${CMAKE_CURRENT_LIST_DIR}/revision_lookup.cmake)
korvantile_lookup_revision(revision "${SOURCE_DIR}" "${REVISION_OVERRIDE}")
set(text "// Generated at build time; do not edit.\nextern const char korvantile_revision[] = \"${revision}\";\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
