# Cross-compiles for 64-bit Windows on Debian with mingw-w64 (the -posix compilers: std::thread
# and std::mutex need winpthreads). The libraries come from scripts/windows/deps.sh's prefix,
# named by CORVANTA_WINDOWS_PREFIX (a cache variable or the environment); programs built for
# Windows run under Wine when CMake or CTest needs to run one.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CORVANTA_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${CORVANTA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CORVANTA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${CORVANTA_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${CORVANTA_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${CORVANTA_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT CORVANTA_WINDOWS_PREFIX AND DEFINED ENV{CORVANTA_WINDOWS_PREFIX})
    set(CORVANTA_WINDOWS_PREFIX $ENV{CORVANTA_WINDOWS_PREFIX})
endif()
# try_compile projects read this file again: hand them the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CORVANTA_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${CORVANTA_MINGW_TRIPLET} ${CORVANTA_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(CORVANTA_WINDOWS_PREFIX)
    list(APPEND CMAKE_PREFIX_PATH ${CORVANTA_WINDOWS_PREFIX})
    # pkg-config sees the prefix's .pc files only, never the Linux ones.
    set(ENV{PKG_CONFIG_LIBDIR}
        "${CORVANTA_WINDOWS_PREFIX}/lib/pkgconfig:/usr/${CORVANTA_MINGW_TRIPLET}/lib/pkgconfig")
    set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

# Qt's tools (moc, rcc, uic) are Debian's own host Qt of the same version.
set(QT_HOST_PATH /usr CACHE PATH "")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")

find_program(CORVANTA_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT CORVANTA_WINE)
    find_program(CORVANTA_WINE NAMES wine64 wine)
endif()
if(CORVANTA_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CORVANTA_WINE})
endif()
