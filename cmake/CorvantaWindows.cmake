# What the Windows build needs beyond the platform's file suffix (CorvantaPlatform.cmake).

# The modules that build for Windows so far, each with its tests; the others join this list as
# their Windows sources come (extractor, core and what needs them: headless, frontend,
# bench). Linux builds every module.
set(CORVANTA_WINDOWS_MODULES resources base exchange traycontrol watcher CACHE STRING
    "The modules built for Windows")

# Debian's host rcc packs resources with zstd where it pays; the Windows Qt is built without
# zstd and could not read them.
if(CORVANTA_PLATFORM STREQUAL "win")
    set(CMAKE_AUTORCC_OPTIONS --no-zstd)
endif()

# add_subdirectory(module), on Windows only for a module in CORVANTA_WINDOWS_MODULES.
function(corvanta_platform_has_module module result)
    if(CORVANTA_PLATFORM STREQUAL "win" AND NOT module IN_LIST CORVANTA_WINDOWS_MODULES)
        set(${result} FALSE PARENT_SCOPE)
    else()
        set(${result} TRUE PARENT_SCOPE)
    endif()
endfunction()
macro(corvanta_add_platform_module module)
    corvanta_platform_has_module(${module} _corvanta_has_module)
    if(_corvanta_has_module)
        add_subdirectory(${module})
    endif()
endmacro()

# pkg-config's imported targets link a library's own -l flags alone; a static library needs its
# private ones (Libs.private) too. Points each named PkgConfig::<PREFIX> target at the --static
# flags pkg_check_modules found.
function(corvanta_link_static_closure)
    foreach(_prefix IN LISTS ARGN)
        if(TARGET PkgConfig::${_prefix})
            set_property(TARGET PkgConfig::${_prefix} PROPERTY
                INTERFACE_LINK_LIBRARIES ${${_prefix}_STATIC_LDFLAGS})
        endif()
    endforeach()
endfunction()
