# What `cmake --install` puts where, and the packages CPack makes of it.
# Linux: the binary, the manual page, the README, the copyright file and
# the bash completion under the GNU directories, so --prefix and DESTDIR work as packagers
# expect; CPack makes a .deb (Depends from dpkg-shlibdeps) and a .tar.gz.
# Windows: one flat folder with the static korvantile.exe, the manual as
# text, the README and the copyright file; CPack makes a .zip. The packages' version is the
# project version plus the revision --version prints, read here once.
include(GNUInstallDirs)
include(${CMAKE_SOURCE_DIR}/cmake/revision_lookup.cmake)

korvantile_lookup_revision(KORVANTILE_SOURCE_REVISION "${CMAKE_SOURCE_DIR}" "${KORVANTILE_REVISION}")
set(KORVANTILE_VERSION "${PROJECT_VERSION}")
if(NOT KORVANTILE_SOURCE_REVISION STREQUAL "0000000000000000000000000000000000000000")
  string(SUBSTRING "${KORVANTILE_SOURCE_REVISION}" 0 12 short)
  set(KORVANTILE_VERSION "${PROJECT_VERSION}+git${short}")
endif()

# The source page renders as it stands; the installed one names the
# version in its footer. Written only when it changes, read again when the
# source does.
set(manual_source ${CMAKE_SOURCE_DIR}/docs/korvantile.1)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${manual_source})
file(READ ${manual_source} manual_text)
string(REPLACE "\"korvantile\" \"User Commands\"" "\"korvantile ${KORVANTILE_VERSION}\" \"User Commands\""
       manual_text "${manual_text}")
string(FIND "${manual_text}" "\"korvantile ${KORVANTILE_VERSION}\"" manual_versioned)
if(manual_versioned LESS 0)
  message(FATAL_ERROR "docs/korvantile.1: its .TH line no longer ends in \"korvantile\" \"User Commands\"")
endif()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/korvantile.1 CONTENT "${manual_text}" @ONLY)

if(WIN32)
  install(TARGETS korvantile RUNTIME DESTINATION .)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION .)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION . RENAME copyright.txt)
  # The manual as plain text, rendered by the host's groff.
  find_program(KORVANTILE_GROFF groff)
  if(KORVANTILE_GROFF)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/korvantile.txt
      COMMAND ${KORVANTILE_GROFF} -man -Tascii -P-cbou ${CMAKE_BINARY_DIR}/korvantile.1
              > ${CMAKE_BINARY_DIR}/korvantile.txt
      DEPENDS ${CMAKE_BINARY_DIR}/korvantile.1
      COMMENT "Rendering the manual as text")
    add_custom_target(korvantile_manual ALL DEPENDS ${CMAKE_BINARY_DIR}/korvantile.txt)
    install(FILES ${CMAKE_BINARY_DIR}/korvantile.txt DESTINATION .)
  else()
    message(STATUS "groff not found: the package will have no text manual")
  endif()
else()
  install(TARGETS korvantile RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Compressed, as Debian's policy asks of manual pages; man reads it as is.
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/korvantile.1.gz
    COMMAND gzip -9n -c ${CMAKE_BINARY_DIR}/korvantile.1 > ${CMAKE_BINARY_DIR}/korvantile.1.gz
    DEPENDS ${CMAKE_BINARY_DIR}/korvantile.1
    COMMENT "Compressing the manual page")
  add_custom_target(korvantile_manual ALL DEPENDS ${CMAKE_BINARY_DIR}/korvantile.1.gz)
  install(FILES ${CMAKE_BINARY_DIR}/korvantile.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/packaging/copyright
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/korvantile.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME korvantile)
endif()

set(CPACK_PACKAGE_NAME korvantile)
set(CPACK_PACKAGE_VERSION "${KORVANTILE_VERSION}")
set(CPACK_PACKAGE_VENDOR "korvantile")
set(CPACK_PACKAGE_CONTACT "korvantile maintainers <maintainers@korvantile.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "repairs a folder tree of TGA and JPEG textures in one batch run")
set(CPACK_PACKAGE_DESCRIPTION
  "korvantile finds every TGA and JPEG below a folder whose size is not a power of two (or above the caps) and every progressive JPEG, resizes them with its own resampler or re-encodes them as baseline, in place or into a mirrored tree.")
set(CPACK_STRIP_FILES ON)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_SYSTEM_NAME linux-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The completion needs nothing from bash-completion, which loads it.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)
endif()
include(CPack)
