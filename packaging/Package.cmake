# The Debian package: cpack -G DEB in the build folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qvmobil-configurator)
set(CPACK_PACKAGE_VENDOR "Tevrin GmbH")
set(CPACK_PACKAGE_CONTACT "Tevrin GmbH <support@tevrin.de>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "set up the devices of the Quorvan Mobil call system")
set(CPACK_PACKAGE_DESCRIPTION
  "The Quorvan Mobil Configurator identifies a QA5 transmitter, QB5 receiver,
QC5 repeater or QD5 infrared transmitter plugged in by USB and offers its
settings: the receiver's list of paired transmitters, its date and time, the
transmitter's infrared code and a settings reset.
.
The package holds the configurator, the command-line tool qvmobil-cli, the
device simulator qvmobil-sim, the udev rules that give the user at the
computer's screen access to the devices, and the flashing tool
dfu-programmer (built from Debian's source package), with which the
configurator updates a device's firmware.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.tevrin.de/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The platform plugins are loaded at run time, so shlibdeps can't see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-translations-l10n")
if(QV_DFU_PROGRAMMER)
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "umockdev")
else()
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "dfu-programmer (>= 0.7.2), umockdev")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
