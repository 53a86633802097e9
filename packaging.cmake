# The Debian package (scripts/package.sh makes it): the programs, the man
# pages, the README, the sample control file, the copyright file and the
# changelog, as vorbos_<version>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorbos)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Whoever builds the package for others names themselves here
# (scripts/package.sh -DVORBOS_MAINTAINER="Name <mail>").
set(VORBOS_MAINTAINER "VORBOS developers <vorbos@localhost>" CACHE STRING
  "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${VORBOS_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VORBOS_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "conversation door for bulletin board systems")
# The long description, under the summary line; CPack indents it and marks
# the empty line as the paragraph break.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"VORBOS is a door: a BBS hands it a caller with a drop file (DOOR32.SYS,
DOOR.SYS, DORINFOn.DEF, CHAIN.TXT, PCBOARD.SYS and more). The caller picks
an alias, reads the short messages earlier callers left at the bar, leaves
one of their own and goes back to the BBS; the sysop watches the same
screen with a status line and hot keys. The caller's line is a serial
device, the door's standard I/O or a socket handed over by the BBS, with
or without telnet.

VORBTRIM keeps the door's message file to its newest messages.")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The runtime libraries the programs link (ncursesw, libtelnet, libc),
# read from the binaries by dpkg-shlibdeps: their runtime packages, never
# the -dev ones.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)

# Debian wants /usr/share/doc/<package>/copyright (machine-readable) and,
# for a native package (a version without a Debian revision, as here),
# changelog.gz in Debian's changelog format, compressed without a name or
# time stamp. A cmake install puts them beside the README as well.
file(STRINGS dist/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^vorbos \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "dist/changelog: its newest entry is not version "
    "${PROJECT_VERSION} (${changelog_head}); add an entry for it")
endif()
add_custom_command(
  OUTPUT changelog.gz
  COMMAND gzip -9nc ${CMAKE_CURRENT_SOURCE_DIR}/dist/changelog > changelog.gz
  DEPENDS dist/changelog
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  VERBATIM)
add_custom_target(changelog ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS dist/changelog)
install(FILES dist/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
set(CPACK_SOURCE_IGNORE_FILES "/build.*/;/\\\\.git/")
include(CPack)
