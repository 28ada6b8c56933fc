# What the Windows build needs beyond the platform's file suffix (CorvantaPlatform.cmake).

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
