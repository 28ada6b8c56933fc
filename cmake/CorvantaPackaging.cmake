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
# The watcher and the extractor travel inside the front end and are written out at start-up,
# so dpkg-shlibdeps never sees what they link (nor libarchive, which the extractor loads when
# needed): name the packages of their libraries here.
find_program(CORVANTA_DPKG dpkg)
set(_helper_packages)
if(CORVANTA_DPKG)
    foreach(_library IN LISTS LIBZIP_LINK_LIBRARIES LIBDEFLATE_LINK_LIBRARIES LIBISAL_LINK_LIBRARIES
                            LIBLZMA_LINK_LIBRARIES LIBZSTD_LINK_LIBRARIES LIBUNARR_LINK_LIBRARIES
                            LIBARCHIVE_LINK_LIBRARIES)
        # By file name: with merged /usr, dpkg may know a library under /lib only.
        get_filename_component(_real ${_library} REALPATH)
        get_filename_component(_file ${_real} NAME)
        execute_process(COMMAND ${CORVANTA_DPKG} -S "*/${_file}"
            OUTPUT_VARIABLE _owner ERROR_QUIET RESULT_VARIABLE _found)
        if(_found EQUAL 0 AND _owner MATCHES "^([^:]+)")
            list(APPEND _helper_packages ${CMAKE_MATCH_1})
        endif()
    endforeach()
endif()
list(REMOVE_DUPLICATES _helper_packages)
string(REPLACE ";" ", " CPACK_DEBIAN_PACKAGE_DEPENDS "${_helper_packages}")

include(CPack)
