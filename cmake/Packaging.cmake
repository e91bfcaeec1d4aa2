# The Debian package: both programs, the desktop entry and icon, manual pages and bash completion.
# "cpack -G DEB" in the build folder makes it; its Depends come from dpkg-shlibdeps.
include(GNUInstallDirs)

# The command line's manual page and completion are written from its grammar (templates in data/);
# manual pages are installed compressed, as Debian keeps them.
set(PH_DOCS ${CMAKE_CURRENT_BINARY_DIR}/documents)
add_custom_command(OUTPUT ${PH_DOCS}/pixelharvest-cli.1 ${PH_DOCS}/pixelharvest-cli
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PH_DOCS}
  COMMAND ph_cli_documents man ${PROJECT_SOURCE_DIR}/data/man/pixelharvest-cli.1.in ${PH_DOCS}/pixelharvest-cli.1
  COMMAND ph_cli_documents completion ${PROJECT_SOURCE_DIR}/data/completion/pixelharvest-cli.in
          ${PH_DOCS}/pixelharvest-cli
  DEPENDS ph_cli_documents ${PROJECT_SOURCE_DIR}/data/man/pixelharvest-cli.1.in
          ${PROJECT_SOURCE_DIR}/data/completion/pixelharvest-cli.in
  COMMENT "Writing the manual page and the completion of pixelharvest-cli")
set(PH_MAN_OUTPUTS "")
foreach(source ${PH_DOCS}/pixelharvest-cli.1 ${PROJECT_SOURCE_DIR}/data/man/pixelharvest.1)
  get_filename_component(page ${source} NAME)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
    COMMAND gzip -9 -n -c ${source} > ${output}
    DEPENDS ${source}
    COMMENT "Compressing the manual page ${page}")
  list(APPEND PH_MAN_OUTPUTS ${output})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${PH_MAN_OUTPUTS} ${PH_DOCS}/pixelharvest-cli)
install(FILES ${PH_MAN_OUTPUTS} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PH_DOCS}/pixelharvest-cli DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pixelharvest)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Pixelharvest developers <pixelharvest@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Lucky-imaging stacker for the Sun, the Moon and the planets")
set(CPACK_PACKAGE_DESCRIPTION
    "Pixelharvest reads SER, AVI and other videos and folders of FITS, TIF, PNG, JPEG or BMP images, measures and ranks every frame, aligns many small alignment points in every frame, stacks the best frames locally at each point and writes a 16-bit TIF or PNG stack. It has a Qt desktop program and a command line built on one processing core.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What dpkg-shlibdeps cannot see: Qt's platform plugins are loaded at run time.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "ffmpeg")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://localhost/pixelharvest")
set(CPACK_STRIP_FILES ON)
include(CPack)
