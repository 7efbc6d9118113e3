# Installation and packaging: the library as a CMake package (gifimage::gifimage) with a
# pkg-config file, the command-line tool, and, when Qt was found, the Qt side and the player as
# components of their own. cpack -G DEB makes one Debian package per component.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(GIFIMAGE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/gifimage)
# Headers keep their folders, so the component's own includes ("gif/...", "platform/...") work
# from include/gifimage; include/ on the path too allows <gifimage/gif/GIFImage.h>.
set(GIFIMAGE_HEADER_DIR ${CMAKE_INSTALL_INCLUDEDIR}/gifimage)

install(TARGETS gifimage EXPORT gifimageTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  INCLUDES DESTINATION ${GIFIMAGE_HEADER_DIR} ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY gif platform DESTINATION ${GIFIMAGE_HEADER_DIR} COMPONENT Development
  FILES_MATCHING PATTERN "*.h" PATTERN "widgets" EXCLUDE)
install(EXPORT gifimageTargets NAMESPACE gifimage:: DESTINATION ${GIFIMAGE_CMAKE_DIR}
  COMPONENT Development)

configure_package_config_file(cmake/gifimageConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/gifimageConfig.cmake INSTALL_DESTINATION ${GIFIMAGE_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/gifimageConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/gifimageConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/gifimageConfigVersion.cmake
  DESTINATION ${GIFIMAGE_CMAKE_DIR} COMPONENT Development)

file(RELATIVE_PATH GIFIMAGE_PC_TO_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
configure_file(cmake/gifimage.pc.in ${CMAKE_CURRENT_BINARY_DIR}/gifimage.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/gifimage.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)

install(TARGETS gifimage-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tool)

if(TARGET gifimage-widgets)
  install(TARGETS gifimage-widgets EXPORT gifimageWidgetsTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Widgets)
  install(DIRECTORY platform/widgets DESTINATION ${GIFIMAGE_HEADER_DIR}/platform
    COMPONENT Widgets FILES_MATCHING PATTERN "*.h")
  install(EXPORT gifimageWidgetsTargets NAMESPACE gifimage:: DESTINATION ${GIFIMAGE_CMAKE_DIR}
    COMPONENT Widgets)
endif()

if(TARGET gifplayer)
  # The player plays anim01.gif from the folder its executable really lives in, so both go to
  # a folder of their own and bin/ gets a link.
  set(GIFPLAYER_DIR ${CMAKE_INSTALL_LIBDIR}/gifimage)
  install(TARGETS gifplayer RUNTIME DESTINATION ${GIFPLAYER_DIR} COMPONENT Player)
  install(FILES ${GIFPLAYER_ANIMATION} DESTINATION ${GIFPLAYER_DIR} COMPONENT Player)
  file(RELATIVE_PATH GIFPLAYER_LINK /root/${CMAKE_INSTALL_BINDIR} /root/${GIFPLAYER_DIR}/gifplayer)
  install(CODE "
    set(bindir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(MAKE_DIRECTORY \"\${bindir}\")
    file(CREATE_LINK \"${GIFPLAYER_LINK}\" \"\${bindir}/gifplayer\" SYMBOLIC)
    " COMPONENT Player)
endif()

# Debian packages: cpack -G DEB in the release build.
set(CPACK_PACKAGE_NAME gifimage)
set(CPACK_PACKAGE_VENDOR "gifimage developers")
set(CPACK_PACKAGE_CONTACT "gifimage developers <gifimage@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "GIF image component, command-line tool and player")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# The programs' library dependencies come from dpkg-shlibdeps: libc and libstdc++ for the tool,
# Qt 6 for the player. The static libraries need a C++20 compiler's library and, for the Qt
# side, Qt's development files.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME gifimage-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libstdc++-dev")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME gifimage-tool)
set(CPACK_DEBIAN_WIDGETS_PACKAGE_NAME gifimage-widgets-dev)
set(CPACK_DEBIAN_WIDGETS_PACKAGE_DEPENDS "qt6-base-dev")
set(CPACK_DEBIAN_WIDGETS_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PLAYER_PACKAGE_NAME gifplayer)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "gifimage static library, headers, CMake package and pkg-config file")
set(CPACK_COMPONENT_TOOL_DESCRIPTION "gifimage command-line tool: inspect, play, re-save and benchmark GIF files")
set(CPACK_COMPONENT_WIDGETS_DESCRIPTION "gifimage Qt 6 widgets: the image control and application glue")
set(CPACK_COMPONENT_PLAYER_DESCRIPTION "gifplayer: a Qt 6 window that plays an animated GIF")
set(CPACK_COMPONENT_WIDGETS_DEPENDS Development)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENTS_ALL Development Tool)
if(TARGET gifimage-widgets)
  list(APPEND CPACK_COMPONENTS_ALL Widgets)
endif()
if(TARGET gifplayer)
  list(APPEND CPACK_COMPONENTS_ALL Player)
endif()
include(CPack)
