# SPDX-License-Identifier: GPL-3.0-or-later
# The documents every install carries, and the Debian package that `make deb` builds with CPack's
# DEB generator from the same install rules as `make install`.
include(GNUInstallDirs)
set(TARSK_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/kx-tarsk)

# A native package's changelog, one entry for the version; gzip -9n as Debian expects, with no
# name or time stamp in it. The date follows SOURCE_DATE_EPOCH when it is set.
string(TIMESTAMP TARSK_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(TARSK_MAINTAINER "kx tarsk developers <kx-tarsk@users.noreply.invalid>")
file(WRITE ${PROJECT_BINARY_DIR}/package/changelog
  "kx-tarsk (${PROJECT_VERSION}) stable; urgency=medium\n\n"
  "  * Release ${PROJECT_VERSION}.\n\n"
  " -- ${TARSK_MAINTAINER}  ${TARSK_CHANGELOG_DATE}\n")
execute_process(COMMAND gzip -9nc ${PROJECT_BINARY_DIR}/package/changelog
                OUTPUT_FILE ${PROJECT_BINARY_DIR}/package/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/package/copyright ${PROJECT_BINARY_DIR}/package/changelog.gz
        DESTINATION ${TARSK_DOC_DIR}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kx-tarsk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR kx)
set(CPACK_PACKAGE_CONTACT ${TARSK_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "polyphonic subtractive synthesizer (LV2, VST3, CLAP, JACK)")
# The long description; CPack puts the summary above it and indents it as dpkg expects.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "kx tarsk is a polyphonic subtractive synthesizer with two band-limited
wavetable oscillators per voice whose waveforms are synthesized from five
shape values, five envelopes, three LFOs and a resonant state-variable
filter.

This package holds the LV2, VST3 and CLAP plug-ins, a standalone JACK
program, and two command-line tools: tarsk-render renders songs and
Standard MIDI Files to WAV, tarsk-table draws wave table sets as SVG.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies: dpkg-shlibdeps names the linked libraries (libsndfile1, libsmf0, the C++
# runtime) when cpack runs (cmake/package/shlibdeps.cmake.in); the JACK program opens the JACK
# library when it starts, so that one is named here.
set(TARSK_DEB_EXTRA_DEPENDS "libjack-jackd2-0 | libjack0")
configure_file(${PROJECT_SOURCE_DIR}/cmake/package/shlibdeps.cmake.in
               ${PROJECT_BINARY_DIR}/package/shlibdeps.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/package/shlibdeps.cmake)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_THREADS 1)
include(CPack)
