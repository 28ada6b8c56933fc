# A Debian package of the installed program: cpack -G DEB in the build folder.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME corvanta-archive-watch)
set(CPACK_PACKAGE_VENDOR Pelmorin)
set(CPACK_PACKAGE_CONTACT "Pelmorin <support@pelmorin.com>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://www.pelmorin.com/corvanta-archive-watch/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "extracts every ZIP archive that arrives in a folder")
set(CPACK_PACKAGE_DESCRIPTION
    "Corvanta Archive Watch watches one folder, optionally with its subfolders, for arriving
ZIP archives and extracts each one, into a new subfolder named after the archive or into
the folder where it arrived. Each result shows in its window, its log and a notification.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps sees every program installed, the helpers in libexec/ included.

include(CPack)
