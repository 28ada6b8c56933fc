# What the Windows build needs beyond the platform's file suffix (CorvantaPlatform.cmake).

# The modules that build for Windows so far, each with its tests; the others join this list as
# their Windows sources come (watcher, extractor, core and what needs them: headless,
# frontend, bench). Linux builds every module.
set(CORVANTA_WINDOWS_MODULES resources base exchange traycontrol core headless frontend CACHE STRING
    "The modules built for Windows")

# Debian's host rcc packs resources with zstd where it pays; the Windows Qt is built without
# zstd and could not read them.
if(CORVANTA_PLATFORM STREQUAL "win")
    set(CMAKE_AUTORCC_OPTIONS --no-zstd)
endif()

# Of the modules not yet listed, these build their platform layer for Windows already (the
# watcher's and the extractor's platform modules, core's library without the keychain and the
# single instance), with the layer's Windows tests: their folders stop after it
# (CORVANTA_PLATFORM_LAYER_ONLY).
set(CORVANTA_WINDOWS_PLATFORM_LAYERS watcher extractor CACHE STRING
    "The modules of which Windows builds only the platform layer so far")

# Whether module's folder is built here (result) and whether only its platform layer
# (layer_only).
function(corvanta_platform_has_module module result layer_only)
    set(${layer_only} FALSE PARENT_SCOPE)
    if(NOT CORVANTA_PLATFORM STREQUAL "win" OR module IN_LIST CORVANTA_WINDOWS_MODULES)
        set(${result} TRUE PARENT_SCOPE)
    elseif(module IN_LIST CORVANTA_WINDOWS_PLATFORM_LAYERS)
        set(${result} TRUE PARENT_SCOPE)
        set(${layer_only} TRUE PARENT_SCOPE)
    else()
        set(${result} FALSE PARENT_SCOPE)
    endif()
endfunction()
# add_subdirectory(module) where the platform builds it, telling its folder
# CORVANTA_PLATFORM_LAYER_ONLY.
function(corvanta_add_platform_module module)
    corvanta_platform_has_module(${module} _has_module CORVANTA_PLATFORM_LAYER_ONLY)
    if(_has_module)
        add_subdirectory(${module})
    endif()
endfunction()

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
