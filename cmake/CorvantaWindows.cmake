# What the Windows build needs beyond the platform's file suffix (CorvantaPlatform.cmake).

# The modules that build for Windows so far, each with its tests; the others join this list as
# their Windows sources come (the watcher, the benchmarks).
# Linux builds every module. The watcher program builds and its tests pass under Wine, but
# there they still miss, now and then, a change made in the first moment after the watcher
# starts: until that is told apart from Wine's own delay, its platform layer alone is built and
# tested in the Windows run.
set(CORVANTA_WINDOWS_MODULES resources base exchange traycontrol extractor core headless frontend)

# Debian's host rcc packs resources with zstd where it pays; the Windows Qt is built without
# zstd and could not read them.
if(CORVANTA_PLATFORM STREQUAL "win")
    set(CMAKE_AUTORCC_OPTIONS --no-zstd)
endif()

# Of the modules not yet listed, these build their platform layer for Windows already (the
# watcher's platform module), with the layer's Windows tests: its folder stops after it
# (CORVANTA_PLATFORM_LAYER_ONLY).
set(CORVANTA_WINDOWS_PLATFORM_LAYERS watcher)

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
