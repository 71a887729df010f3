# Debian packages, built with `cpack -G DEB` in the build folder (or
# scripts/package-check, which also installs and removes them):
#   orvanta           /usr/bin/orvanta, the system desktop entry (handler of
#                     orvanta:// links) and the icons in the hicolor theme
#   orvanta-devtools  ov-agent-sim and ov-dev-backend
# The install rules assume the /usr prefix the packages use.
install(TARGETS orvanta RUNTIME DESTINATION bin COMPONENT orvanta)
install(FILES ${PROJECT_SOURCE_DIR}/data/orvanta.desktop DESTINATION share/applications COMPONENT orvanta)
foreach(size ${OV_ICON_SIZES})
  install(FILES ${OV_ICON_DIR}/${size}x${size}/apps/orvanta.png
    DESTINATION share/icons/hicolor/${size}x${size}/apps COMPONENT orvanta)
endforeach()
install(FILES ${OV_ICON_SVG} DESTINATION share/icons/hicolor/scalable/apps COMPONENT orvanta)
foreach(tool ov-agent-sim ov-dev-backend)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION bin COMPONENT devtools)
  endif()
endforeach()
if(OV_WIREHAIR_ORIGIN STREQUAL "source")
  install(FILES ${OV_WIREHAIR_LICENSE} DESTINATION share/doc/orvanta
    RENAME LICENSE.wirehair COMPONENT orvanta)
  install(FILES ${OV_WIREHAIR_LICENSE} DESTINATION share/doc/orvanta-devtools
    RENAME LICENSE.wirehair COMPONENT devtools)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvanta)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Orvanta)
set(CPACK_PACKAGE_CONTACT "Orvanta desktop team <desktop@orvanta.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL orvanta devtools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
# Depends comes from dpkg-shlibdeps: the Debian packages of the linked libraries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ORVANTA_PACKAGE_NAME orvanta)
set(CPACK_DEBIAN_ORVANTA_PACKAGE_RECOMMENDS "xdg-utils, desktop-file-utils, fonts-dejavu-core, libgl1-mesa-dri")
set(CPACK_COMPONENT_ORVANTA_DESCRIPTION
  "Orvanta launcher and game-streaming client\n Rent a gaming PC by the hour from the Orvanta marketplace and play it\n with low-latency video, sound and input. Opens orvanta:// links.")
set(CPACK_DEBIAN_DEVTOOLS_PACKAGE_NAME orvanta-devtools)
set(CPACK_DEBIAN_DEVTOOLS_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_DEVTOOLS_DESCRIPTION
  "Orvanta agent emulator and local marketplace backend\n ov-agent-sim emulates the agent of a rented PC on loopback; ov-dev-backend\n is an in-memory marketplace backend that starts one per rental.")
include(CPack)
