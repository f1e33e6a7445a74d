# What a desktop user's system wants beside the program (manual page, AppStream
# metainfo, copyright and changelog) and the Debian package built from it all
# with CPack: `cmake --build <dir> --target package`, as scripts/package does.

set(KELMO_APP_ID org.example.kelmo)
set(KELMO_MAINTAINER "The kelmo developers <kelmo@example.org>")
set(KELMO_HOMEPAGE "https://kelmo.example.org/")

find_program(KELMO_GZIP gzip REQUIRED)
set(KELMO_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/kelmo)

# Debian wants manual pages and changelogs compressed, without a name or a
# time stamp in the header so that the package builds the same every time.
function(kelmo_gzipped source output)
  get_filename_component(name ${output} NAME_WLE)
  set(copy ${CMAKE_BINARY_DIR}/share/${name})
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/share
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
    COMMAND ${KELMO_GZIP} -9nf ${copy}
    DEPENDS ${source}
    VERBATIM)
endfunction()

set(KELMO_MAN_PAGE ${CMAKE_BINARY_DIR}/share/kelmo.1.gz)
set(KELMO_CHANGELOG ${CMAKE_BINARY_DIR}/share/changelog.gz)
# The manual page names the project's version, as --version does.
configure_file(${PROJECT_SOURCE_DIR}/docs/kelmo.1.in ${CMAKE_BINARY_DIR}/man/kelmo.1 @ONLY)
kelmo_gzipped(${CMAKE_BINARY_DIR}/man/kelmo.1 ${KELMO_MAN_PAGE})
kelmo_gzipped(${PROJECT_SOURCE_DIR}/share/doc/changelog ${KELMO_CHANGELOG})
add_custom_target(kelmo_package_docs ALL DEPENDS ${KELMO_MAN_PAGE} ${KELMO_CHANGELOG})

install(FILES ${KELMO_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/share/metainfo/${KELMO_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/share/doc/copyright ${KELMO_CHANGELOG} DESTINATION ${KELMO_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelmo)
set(CPACK_PACKAGE_VENDOR "The kelmo developers")
set(CPACK_PACKAGE_CONTACT ${KELMO_MAINTAINER})
set(CPACK_PACKAGE_HOMEPAGE_URL ${KELMO_HOMEPAGE})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "two-pane directory comparison")
set(CPACK_PACKAGE_DESCRIPTION
  "kelmo shows two directories side by side, compares the files of one with
the other on name, date, size and CRC-32, marks every file as matching or
differing, and copies, moves, deletes and renames files between them. It
keeps its window position, directories, font and options in an INI profile
and has context help.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The icons are SVG, drawn by Qt's SVG plug-ins, which the program loads at run
# time rather than links: dpkg-shlibdeps cannot see them. CPack adds the
# libraries it finds to this.
set(CPACK_DEBIAN_PACKAGE_DEPENDS libqt6svg6)
# Without it Qt falls back to XWayland on a Wayland desktop.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-wayland)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Directories the package creates are the usual 0755 whatever the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

include(CPack)
