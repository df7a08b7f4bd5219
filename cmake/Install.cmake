# Install rules and the Debian package (CPack): the three programs, the desktop entry with its
# icon and the Touchstone MIME types, AppStream metainfo, man pages and the readme.
include(GNUInstallDirs)

set(ORVALIS_APP_ID "org.example.orvalis" CACHE STRING "Reverse-DNS id of the desktop entry and the AppStream metainfo")

set(pkg_src ${PROJECT_SOURCE_DIR}/packaging)
set(pkg_bin ${PROJECT_BINARY_DIR}/packaging)
set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/orvalis)  # app/shell/ReadmeFile.h looks here (from bin/)

# The release date is the build's; SOURCE_DATE_EPOCH (set by scripts/package.sh from the last
# commit) makes it, and so the package, reproducible.
string(TIMESTAMP ORVALIS_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP ORVALIS_RELEASE_YEAR "%Y" UTC)
string(TIMESTAMP ORVALIS_RELEASE_DATE_RFC "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${pkg_src}/orvalis.metainfo.xml.in ${pkg_bin}/${ORVALIS_APP_ID}.metainfo.xml @ONLY)
configure_file(${pkg_src}/copyright.in ${pkg_bin}/copyright @ONLY)
configure_file(${pkg_src}/changelog.in ${pkg_bin}/changelog @ONLY)

# Man pages and the changelog are installed compressed, as Debian wants them; -n keeps the
# name and time stamp out, so the bytes do not change from build to build.
set(gz_files)
foreach(src IN ITEMS ${pkg_src}/man/orvalis.1 ${pkg_src}/man/orvalis-cli.1 ${pkg_src}/man/orvalis-sim.1
                     ${pkg_bin}/changelog)
  get_filename_component(name ${src} NAME)
  set(out ${pkg_bin}/gz/${name}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${pkg_bin}/gz
    COMMAND ${CMAKE_COMMAND} -E copy ${src} ${pkg_bin}/gz/${name}
    COMMAND gzip -9nf ${pkg_bin}/gz/${name}
    DEPENDS ${src}
    VERBATIM)
  list(APPEND gz_files ${out})
endforeach()
add_custom_target(orvalis-install-data ALL DEPENDS ${gz_files})

install(FILES ${pkg_src}/orvalis.desktop DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications
        RENAME ${ORVALIS_APP_ID}.desktop)
install(FILES ${pkg_bin}/${ORVALIS_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)
install(FILES ${pkg_src}/touchstone-mime.xml DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/mime/packages
        RENAME orvalis.xml)
# The PNG sizes are rendered from the SVG: rsvg-convert -w N -h N orvalis.svg -o orvalis-N.png
install(FILES ${pkg_src}/icons/orvalis.svg DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps)
foreach(size IN ITEMS 16 24 32 48 64 128 256)
  install(FILES ${pkg_src}/icons/orvalis-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}x${size}/apps RENAME orvalis.png)
endforeach()
install(FILES ${pkg_bin}/gz/orvalis.1.gz ${pkg_bin}/gz/orvalis-cli.1.gz ${pkg_bin}/gz/orvalis-sim.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/programs/Readme.txt ${pkg_bin}/copyright DESTINATION ${doc_dir})
install(FILES ${pkg_bin}/gz/changelog.gz DESTINATION ${doc_dir} RENAME changelog.Debian.gz)

# scripts/package.sh: cpack --config build/release/CPackConfig.cmake
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvalis)
set(CPACK_PACKAGE_VENDOR "${ORVALIS_AUTHOR_NAME}")
set(CPACK_PACKAGE_CONTACT "${ORVALIS_AUTHOR_NAME} <${ORVALIS_AUTHOR_EMAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "vector network analyser for Hermes SDR boards")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ORVALIS_WEB_ADDRESS}")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The dependencies are those of the libraries the programs link, found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The summary above is the synopsis line; this is the extended description below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Orvalis drives an SDR board on the local network over the OpenHPSDR
protocol as a vector network analyser for 100 kHz to 61 MHz: it sweeps,
calibrates with open, short and load standards, computes impedance, SWR,
return loss, gain and group delay, fits an equivalent RLC circuit, draws
rectangular and Smith charts, and reads and writes Touchstone files.
.
The package holds the window program (orvalis), a command-line tool for
production tests and batch work (orvalis-cli) and a board simulator for
trials without hardware (orvalis-sim).")
include(CPack)
