# The Windows packages of the installed folder: an NSIS installer (per user or for all users,
# a Start-menu entry, an uninstaller that also removes the Run value) and a portable ZIP.
# cpack in the build folder, or scripts/windows/build.sh.

# Qt's plugins the window loads: the platform (Windows; offscreen and minimal for a run without
# a screen) and the native style. (No SVG: the pictures are PNGs drawn at build time.)
set(_qt_plugins
    platforms/qwindows.dll platforms/qoffscreen.dll platforms/qminimal.dll
    styles/qwindowsvistastyle.dll)
set(_qt_plugin_root ${CORVANTA_WINDOWS_PREFIX}/plugins)
foreach(_plugin IN LISTS _qt_plugins)
    get_filename_component(_folder ${_plugin} DIRECTORY)
    install(FILES ${_qt_plugin_root}/${_plugin} DESTINATION ${_folder})
endforeach()

# The DLLs each program and plugin imports, and theirs in turn, copied beside the programs
# from the prefix and the compiler's runtime (cmake/windows/CorvantaDeployDlls.cmake).
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
    OUTPUT_VARIABLE _libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(_compiler_runtime ${_libstdcxx} DIRECTORY)
find_program(CORVANTA_MINGW_OBJDUMP NAMES ${CORVANTA_MINGW_TRIPLET}-objdump REQUIRED)
find_program(CORVANTA_MINGW_STRIP NAMES ${CORVANTA_MINGW_TRIPLET}-strip REQUIRED)
install(CODE "
    set(CORVANTA_OBJDUMP \"${CORVANTA_MINGW_OBJDUMP}\")
    set(CORVANTA_STRIP \"${CORVANTA_MINGW_STRIP}\")
    set(CORVANTA_DLL_FOLDERS \"${CORVANTA_WINDOWS_PREFIX}/bin;${_compiler_runtime};/usr/${CORVANTA_MINGW_TRIPLET}/lib\")
    include(\"${CMAKE_CURRENT_LIST_DIR}/windows/CorvantaDeployDlls.cmake\")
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
# installs for themself (%LOCALAPPDATA%\Programs), an administrator chooses on a page (a silent
# /S install by an administrator is for all users). Every shell context then follows that
# choice. (MultiUser's /AllUsers and /CurrentUser would bring a second StrStr function.)
set(_template ${CMAKE_ROOT}/Modules/Internal/CPack/NSIS.template.in)
file(READ ${_template} _nsis)
set(_edits
    "RequestExecutionLevel admin|!define MULTIUSER_EXECUTIONLEVEL Highest
  !define MULTIUSER_MUI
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
# A 64-bit installer: it sees the 64-bit registry and Program Files as the program does (and
# runs where Windows or Wine has no 32-bit part).
string(REPLACE "; CPack install script designed for a nmake build\n"
    "; CPack install script designed for a nmake build\nTarget amd64-unicode\n" _nsis "${_nsis}")
set(_template_dir ${CMAKE_BINARY_DIR}/nsis-template)
file(WRITE ${_template_dir}/NSIS.template.in "${_nsis}")
list(PREPEND CMAKE_MODULE_PATH ${_template_dir})

include(CPack)
