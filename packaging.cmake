# The Debian package (scripts/package.sh makes it): the programs, the
# stand-in BBS, the man pages, the README, the examples, the copyright file
# and the changelog, as vorbos_<version>-<revision>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorbos)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The Debian revision: a new package of the same source is one more.
set(VORBOS_DEBIAN_REVISION 1 CACHE STRING "The Debian revision of the package's version")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VORBOS_DEBIAN_REVISION})
set(VORBOS_DEBIAN_VERSION "${PROJECT_VERSION}-${VORBOS_DEBIAN_REVISION}")
# Whoever builds the package for others names themselves here, once, for
# the Maintainer field and the changelog's newest entry: with
# -DVORBOS_MAINTAINER="Name <mail>", or as Debian's tools take it, from
# DEBFULLNAME and DEBEMAIL.
if(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
  set(default_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  set(default_maintainer "VORBOS developers <vorbos@vorbos.example>")
endif()
set(VORBOS_MAINTAINER "${default_maintainer}" CACHE STRING
  "The Maintainer field of the Debian package and the changelog's newest entry")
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
# for a package with a Debian revision, changelog.Debian.gz in Debian's
# changelog format; it and the README are compressed as Debian compresses
# documentation: gzip -9, without a name or time stamp. A cmake install
# puts them in its doc directory as well.
file(STRINGS dist/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^vorbos \\(${VORBOS_DEBIAN_VERSION}\\) ")
  message(FATAL_ERROR "dist/changelog: its newest entry is not version "
    "${VORBOS_DEBIAN_VERSION} (${changelog_head}); add an entry for it")
endif()
set(MAINTAINER "${VORBOS_MAINTAINER}")
configure_file(dist/changelog changelog.Debian @ONLY)
add_custom_command(
  OUTPUT changelog.Debian.gz README.md.gz
  COMMAND gzip -9nc changelog.Debian > changelog.Debian.gz
  COMMAND gzip -9nc ${CMAKE_CURRENT_SOURCE_DIR}/README.md > README.md.gz
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian README.md
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  VERBATIM)
add_custom_target(package_docs ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz
  ${CMAKE_CURRENT_BINARY_DIR}/README.md.gz)
install(FILES dist/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz
  ${CMAKE_CURRENT_BINARY_DIR}/README.md.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Built outside Debian, so its first upload closes no bug of Debian's; for
# the package (scripts/package.sh installs into /usr), where lintian looks.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  install(FILES dist/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
    RENAME vorbos)
endif()
set(CPACK_SOURCE_IGNORE_FILES "/build.*/;/\\\\.git/")
include(CPack)
