# The Windows packages of the installed folder: an NSIS installer (per user or for all users,
# a Start-menu entry, an uninstaller that also removes the Run value) and a portable ZIP.
# cpack in the build folder, or scripts/windows/build.sh.

# Qt's plugins the window loads: the platform (Windows; offscreen and minimal for tests without
# a screen), the native style, the SVG icons.
set(_qt_plugins
    platforms/qwindows.dll platforms/qoffscreen.dll platforms/qminimal.dll
    styles/qwindowsvistastyle.dll imageformats/qsvg.dll iconengines/qsvgicon.dll)
set(_qt_plugin_root ${CORVANTA_WINDOWS_PREFIX}/plugins)
set(_plugin_files)
foreach(_plugin IN LISTS _qt_plugins)
    get_filename_component(_folder ${_plugin} DIRECTORY)
    install(FILES ${_qt_plugin_root}/${_plugin} DESTINATION ${_folder})
    list(APPEND _plugin_files ${_qt_plugin_root}/${_plugin})
endforeach()

# The DLLs each program and plugin imports (objdump -p, through CMake's own reader of PE
# imports), found in the prefix and the compiler's runtime folders, copied beside the programs.
# What Windows itself provides stays unresolved: nothing of it is copied.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
    OUTPUT_VARIABLE _libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(_compiler_runtime ${_libstdcxx} DIRECTORY)
find_program(CORVANTA_MINGW_OBJDUMP NAMES ${CORVANTA_MINGW_TRIPLET}-objdump REQUIRED)
set(_dll_folders ${CORVANTA_WINDOWS_PREFIX}/bin ${_compiler_runtime}
    /usr/${CORVANTA_MINGW_TRIPLET}/lib)
install(CODE "
    set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
    set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
    set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND \"${CORVANTA_MINGW_OBJDUMP}\")
    set(_root \"\${CMAKE_INSTALL_PREFIX}\")
    if(DEFINED ENV{DESTDIR})
        set(_root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    endif()
    file(GLOB _programs \"\${_root}/*.exe\")
    file(GET_RUNTIME_DEPENDENCIES
        EXECUTABLES \${_programs}
        MODULES ${_plugin_files}
        DIRECTORIES ${_dll_folders}
        PRE_EXCLUDE_REGEXES \"^api-ms-\" \"^ext-ms-\"
        RESOLVED_DEPENDENCIES_VAR _found
        UNRESOLVED_DEPENDENCIES_VAR _system)
    foreach(_dll IN LISTS _found)
        file(INSTALL \${_dll} DESTINATION \"\${CMAKE_INSTALL_PREFIX}\")
    endforeach()
")

set(CPACK_PACKAGE_NAME corvanta-archive-watch)
set(CPACK_PACKAGE_VENDOR Pelmorin)
set(CPACK_PACKAGE_CONTACT "Pelmorin <support@pelmorin.com>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://www.pelmorin.com/corvanta-archive-watch/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "extracts the ZIP, 7z, RAR and tar archives that arrive in a folder")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Corvanta Archive Watch")
# The installer's own key, apart from the settings' (Software\Pelmorin\Corvanta Archive Watch):
# an update uninstalls the old version first, and must leave the settings be.
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "Corvanta Archive Watch Setup")
set(CPACK_GENERATOR NSIS ZIP)
set(CPACK_STRIP_FILES ON)
# corvanta-archive-watch-<version>-setup.exe and corvanta-archive-watch-<version>-windows.zip.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/windows/CPackWindowsNames.cmake)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)

set(CPACK_NSIS_PACKAGE_NAME "Corvanta Archive Watch")
set(CPACK_NSIS_DISPLAY_NAME "Corvanta Archive Watch")
set(CPACK_NSIS_INSTALLED_ICON_NAME corvanta-archive-watch.exe)
set(CPACK_NSIS_URL_INFO_ABOUT ${CPACK_PACKAGE_HOMEPAGE_URL})
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
set(CPACK_PACKAGE_EXECUTABLES corvanta-archive-watch "Corvanta Archive Watch")
# The Run value the program writes under the user's own key ("Load this software on Windows
# startup") goes with the program.
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS
    "DeleteRegValue HKCU \\\"Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Run\\\" \\\"corvanta-archive-watch.exe\\\"")
# CMake's own template, made to use NSIS's MultiUser: a user without administrator rights
# installs for themself (%LOCALAPPDATA%\Programs), an administrator chooses (page, or /AllUsers
# and /CurrentUser on the command line). Every shell context then follows that choice.
set(_template ${CMAKE_ROOT}/Modules/Internal/CPack/NSIS.template.in)
file(READ ${_template} _nsis)
set(_edits
    "RequestExecutionLevel admin|!define MULTIUSER_EXECUTIONLEVEL Highest
  !define MULTIUSER_MUI
  !define MULTIUSER_INSTALLMODE_COMMANDLINE
  !define MULTIUSER_USE_PROGRAMFILES64
  !define MULTIUSER_INSTALLMODE_INSTDIR \"@CPACK_PACKAGE_INSTALL_DIRECTORY@\"
  !include MultiUser.nsh"
    "  !insertmacro MUI_PAGE_DIRECTORY|  !insertmacro MULTIUSER_PAGE_INSTALLMODE
  !insertmacro MUI_PAGE_DIRECTORY"
    "    SetShellVarContext all\n|"
    "Function un.onInit\n|Function un.onInit\n  !insertmacro MULTIUSER_UNINIT\n"
    "  StrCmp \"@CPACK_NSIS_MODIFY_PATH@\" \"ON\" 0 noOptionsPage|  !insertmacro MULTIUSER_INIT
  StrCmp \"@CPACK_NSIS_MODIFY_PATH@\" \"ON\" 0 noOptionsPage")
foreach(_edit IN LISTS _edits)
    string(FIND "${_edit}" "|" _bar)
    string(SUBSTRING "${_edit}" 0 ${_bar} _from)
    math(EXPR _bar "${_bar} + 1")
    string(SUBSTRING "${_edit}" ${_bar} -1 _to)
    string(FIND "${_nsis}" "${_from}" _at)
    if(_at EQUAL -1)
        message(FATAL_ERROR "CMake's NSIS template has no \"${_from}\"")
    endif()
    string(REPLACE "${_from}" "${_to}" _nsis "${_nsis}")
endforeach()
set(_template_dir ${CMAKE_BINARY_DIR}/nsis-template)
file(WRITE ${_template_dir}/NSIS.template.in "${_nsis}")
list(PREPEND CMAKE_MODULE_PATH ${_template_dir})

include(CPack)
