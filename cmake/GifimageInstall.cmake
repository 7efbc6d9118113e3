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
  # Installed, the target is gifimage::widgets.
  set_target_properties(gifimage-widgets PROPERTIES EXPORT_NAME widgets)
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

# Each package as Debian ships its own: the licence as its copyright file, a Debian changelog,
# man pages, stripped programs. The documents are compressed at configure time (gzip -9n:
# no name or time stamp in them).
set(GIFIMAGE_DEB_RELEASE 1)
# The packages' maintainer, as Debian's tools take it from DEBFULLNAME and DEBEMAIL.
if(DEFINED ENV{DEBEMAIL})
  set(_gifimage_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  set(_gifimage_maintainer "gifimage authors <gifimage@example.org>")
endif()
set(GIFIMAGE_MAINTAINER "${_gifimage_maintainer}" CACHE STRING
  "Maintainer of the Debian packages: Name <address>")
unset(_gifimage_maintainer)
string(TIMESTAMP GIFIMAGE_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

find_program(GZIP_PROGRAM gzip REQUIRED)
function(gifimage_gzip in out)
  execute_process(COMMAND ${GZIP_PROGRAM} -9n -c ${in} OUTPUT_FILE ${out}
    COMMAND_ERROR_IS_FATAL ANY)
endfunction()
set(GIFIMAGE_PACKAGE_FILES ${CMAKE_CURRENT_BINARY_DIR}/package)
configure_file(cmake/changelog.Debian.in ${GIFIMAGE_PACKAGE_FILES}/changelog.Debian @ONLY)
gifimage_gzip(${GIFIMAGE_PACKAGE_FILES}/changelog.Debian
  ${GIFIMAGE_PACKAGE_FILES}/changelog.Debian.gz)
configure_file(man/gifplayer.1.in ${GIFIMAGE_PACKAGE_FILES}/gifplayer.1 @ONLY)
gifimage_gzip(${GIFIMAGE_PACKAGE_FILES}/gifplayer.1 ${GIFIMAGE_PACKAGE_FILES}/gifplayer.1.gz)
# The tool's page is made of its own help once it is built, so the two cannot differ.
find_program(HELP2MAN_PROGRAM help2man REQUIRED)
set(GIFIMAGE_MAN_PAGE ${GIFIMAGE_PACKAGE_FILES}/gifimage.1.gz)
add_custom_command(OUTPUT ${GIFIMAGE_MAN_PAGE}
  COMMAND ${CMAKE_COMMAND} -E env HELP2MAN=${HELP2MAN_PROGRAM}
    ${CMAKE_CURRENT_SOURCE_DIR}/man/make-gifimage-man.sh $<TARGET_FILE:gifimage-cli>
    ${GIFIMAGE_PACKAGE_FILES}/gifimage.1
  COMMAND ${GZIP_PROGRAM} -9nf ${GIFIMAGE_PACKAGE_FILES}/gifimage.1
  DEPENDS gifimage-cli ${CMAKE_CURRENT_SOURCE_DIR}/man/make-gifimage-man.sh
  COMMENT "Making gifimage.1 of the tool's help" VERBATIM)
add_custom_target(gifimage-man ALL DEPENDS ${GIFIMAGE_MAN_PAGE})

function(gifimage_package_docs component package)
  set(docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package})
  install(FILES LICENSE DESTINATION ${docdir} RENAME copyright COMPONENT ${component})
  install(FILES ${GIFIMAGE_PACKAGE_FILES}/changelog.Debian.gz DESTINATION ${docdir}
    COMPONENT ${component})
endfunction()
gifimage_package_docs(Development gifimage-dev)
gifimage_package_docs(Tool gifimage-tool)
install(FILES ${GIFIMAGE_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Tool)
# Found by bash-completion when the shell first completes the command.
install(FILES tools/gifimage/gifimage.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME gifimage
  COMPONENT Tool)
if(TARGET gifimage-widgets)
  gifimage_package_docs(Widgets gifimage-widgets-dev)
endif()
if(TARGET gifplayer)
  gifimage_package_docs(Player gifplayer)
  install(FILES ${GIFIMAGE_PACKAGE_FILES}/gifplayer.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT Player)
endif()

# A stripped install (CPack strips) also drops what Debian's dh_strip drops: the compiler's
# .comment and .note sections, and the static libraries' debug sections and time stamps.
function(gifimage_strip_more component file)
  set(options --remove-section=.comment --remove-section=.note)
  if(file MATCHES "\\.a$")
    list(APPEND options --strip-debug --enable-deterministic-archives)
  endif()
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" ${options}
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${file}\" COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT ${component})
endfunction()
if(CMAKE_STRIP)
  gifimage_strip_more(Development ${CMAKE_INSTALL_LIBDIR}/libgifimage.a)
  gifimage_strip_more(Tool ${CMAKE_INSTALL_BINDIR}/gifimage)
  if(TARGET gifimage-widgets)
    gifimage_strip_more(Widgets ${CMAKE_INSTALL_LIBDIR}/libgifimage-widgets.a)
  endif()
  if(TARGET gifplayer)
    gifimage_strip_more(Player ${GIFPLAYER_DIR}/gifplayer)
  endif()
endif()

# Debian packages: cpack -G DEB in the release build.
set(CPACK_PACKAGE_NAME gifimage)
set(CPACK_PACKAGE_VENDOR "the gifimage authors")
set(CPACK_PACKAGE_CONTACT "${GIFIMAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${GIFIMAGE_DEB_RELEASE})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The programs' library dependencies come from dpkg-shlibdeps: libc and libstdc++ for the tool,
# Qt 6 for the player. The static libraries need a C++20 compiler's library and, for the Qt
# side, Qt's development files.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# No common summary (CPackDeb would put it before each package's own): each description's
# first line is its package's synopsis.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME gifimage-dev)
# The library's objects use the C++ library of the compiler that built them, or a later one.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  string(REGEX MATCH "^[0-9]+" _gifimage_gcc_major ${CMAKE_CXX_COMPILER_VERSION})
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libstdc++-${_gifimage_gcc_major}-dev | libstdc++-dev")
  unset(_gifimage_gcc_major)
else()
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libstdc++-dev")
endif()
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "GIF image component for C++20 (static library)
Reads, renders, animates and writes GIF files, with colour reduction,
dithering and size optimization; standard library only.

This package holds the static library, its headers, the CMake package
(find_package(gifimage)) and the pkg-config file.")
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME gifimage-tool)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_TOOL_DESCRIPTION "command-line tool to inspect, convert and optimize GIF files
The gifimage command describes a GIF file's screen and frames (also as
JSON), renders its frames to BMP or PNG pictures, re-saves it, makes
animations of GIF, BMP, ICO and PNG pictures, makes GIF files smaller
without changing what they show, and measures decoding and encoding speed.")
set(CPACK_DEBIAN_WIDGETS_PACKAGE_NAME gifimage-widgets-dev)
set(CPACK_DEBIAN_WIDGETS_PACKAGE_DEPENDS "qt6-base-dev")
set(CPACK_DEBIAN_WIDGETS_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_WIDGETS_DESCRIPTION "Qt 6 widgets for the gifimage component (static library)
An image control that shows and animates GIF pictures, forms, buttons and
the application and clipboard glue the gifimage player is built from.

This package holds the static library and its headers; with gifimage-dev,
find_package(gifimage COMPONENTS widgets) gives the target gifimage::widgets.")
set(CPACK_DEBIAN_PLAYER_PACKAGE_NAME gifplayer)
set(CPACK_DEBIAN_PLAYER_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PLAYER_DESCRIPTION "Qt 6 window that plays an animated GIF
A small window with an image area that plays the animation installed with
it, restarting it on request. The shown picture can be copied to the
desktop's clipboard and any picture pasted from it.")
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
