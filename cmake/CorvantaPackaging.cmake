# A Debian package of the installed program: cpack -G DEB in the build folder.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME corvanta-archive-watch)
set(CPACK_PACKAGE_VENDOR Pelmorin)
set(CPACK_PACKAGE_CONTACT "Pelmorin <support@pelmorin.com>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://www.pelmorin.com/corvanta-archive-watch/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "extracts the ZIP, 7z, RAR and tar archives that arrive in a folder")
# Lines within 80 columns, as Debian's tools show them.
set(CPACK_PACKAGE_DESCRIPTION
    "Corvanta Archive Watch watches one folder, optionally with its subfolders,
for arriving archives (ZIP, 7z, RAR, tar plain or compressed, and sets split
into parts) and extracts each one, into a new subfolder named after the
archive or into the folder where it arrived. Each result shows in its window,
its log and a notification. It also runs without a window, as a systemd user
service.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# dpkg-shlibdeps sees every program installed, the helpers in libexec/ included.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# unarr, libarchive, uchardet, libzip and libcrypto are loaded by the extractor when an archive
# needs them, so dpkg-shlibdeps cannot see them: their packages are named here.
find_program(CORVANTA_DPKG dpkg)
set(_loaded_packages)
if(CORVANTA_DPKG)
    foreach(_library IN LISTS LIBUNARR_LINK_LIBRARIES LIBARCHIVE_LINK_LIBRARIES
                               LIBUCHARDET_LINK_LIBRARIES LIBZIP_LINK_LIBRARIES
                               OPENSSL_CRYPTO_LIBRARY)
        # By file name: with merged /usr, dpkg may know a library under /lib only.
        get_filename_component(_real ${_library} REALPATH)
        get_filename_component(_file ${_real} NAME)
        execute_process(COMMAND ${CORVANTA_DPKG} -S "*/${_file}"
            OUTPUT_VARIABLE _owner ERROR_QUIET RESULT_VARIABLE _found)
        if(_found EQUAL 0 AND _owner MATCHES "^([^:]+)")
            list(APPEND _loaded_packages ${CMAKE_MATCH_1})
        endif()
    endforeach()
endif()
list(REMOVE_DUPLICATES _loaded_packages)
string(REPLACE ";" ", " CPACK_DEBIAN_PACKAGE_DEPENDS "${_loaded_packages}")
# "View Log", "Open extracted folder" and a notification's click go through xdg-open;
# QtKeychain loads libsecret to reach the Secret Service (GNOME Keyring, KeePassXC ...).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, libsecret-1-0")

# What Debian asks of every package, installed by cmake --install too: the copyright in the
# machine-readable format, the changelog and a manual page for each program, compressed with
# gzip -9n (no name, no time: the same bytes on every build).
set(_debian_source ${PROJECT_SOURCE_DIR}/resources/debian)
set(_debian_build ${PROJECT_BINARY_DIR}/debian)
set(_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/corvanta-archive-watch)
find_program(CORVANTA_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${_debian_build}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_debian_build}
    COMMAND ${CORVANTA_GZIP} -9n -c ${_debian_source}/changelog > ${_debian_build}/changelog.gz
    DEPENDS ${_debian_source}/changelog
    VERBATIM)
set(_debian_made ${_debian_build}/changelog.gz)

# The manual pages are made from each program's --help by help2man, titled with the
# program's own name (the program without a window says it is corvanta-archive-watch, as
# which it is started) and dated by the changelog's last entry, so a rebuild makes the same
# page.
find_program(CORVANTA_HELP2MAN help2man)
find_program(CORVANTA_PARSECHANGELOG dpkg-parsechangelog)
set(_release_epoch 0)
if(CORVANTA_PARSECHANGELOG)
    execute_process(COMMAND ${CORVANTA_PARSECHANGELOG} -l ${_debian_source}/changelog -STimestamp
        OUTPUT_VARIABLE _release_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_debian_source}/changelog)
if(CORVANTA_HELP2MAN)
    set(_man_pages)
    foreach(_program_and_name
            "corvanta-archive-watch|watch a folder and extract the archives that arrive (ZIP, 7z, RAR, tar, split sets)"
            "corvanta-archive-watch-headless|extract arriving archives (ZIP, 7z, RAR, tar, split sets) without a window")
        string(REPLACE "|" ";" _pair "${_program_and_name}")
        list(GET _pair 0 _program)
        list(GET _pair 1 _what)
        set(_page ${_debian_build}/${_program}.1)
        add_custom_command(OUTPUT ${_page}.gz
            COMMAND ${CMAKE_COMMAND} -E make_directory ${_debian_build}
            COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${_release_epoch}
                --unset=DISPLAY --unset=WAYLAND_DISPLAY
                ${CORVANTA_HELP2MAN} --no-info --section=1 --name=${_what}
                --version-string=${_program}\ ${PROJECT_VERSION}
                --output=${_page} $<TARGET_FILE:${_program}>
            COMMAND ${CORVANTA_GZIP} -9nf ${_page}
            DEPENDS ${_program}
            COMMENT "Writing the manual page of ${_program}"
            VERBATIM)
        list(APPEND _man_pages ${_page}.gz)
    endforeach()
    list(APPEND _debian_made ${_man_pages})
    install(FILES ${_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
    message(WARNING "help2man is not installed: the manual pages are not made")
endif()
add_custom_target(corvanta_debian_files ALL DEPENDS ${_debian_made})
install(FILES ${_debian_source}/copyright ${_debian_build}/changelog.gz DESTINATION ${_doc_dir})

include(CPack)
