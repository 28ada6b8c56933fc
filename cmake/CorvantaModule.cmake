# corvanta_add_module(<target> <Alias> SOURCES <file>... [PUBLIC <lib>...] [PRIVATE <lib>...])
#
# Adds one module: a static library <target>, known to the rest of the build as
# Corvanta::<Alias>. Its folder is its users' include path, the shared compile settings apply to
# it, and C++20 travels to everything that links it. AUTOMOC follows the folder's
# CMAKE_AUTOMOC.
function(corvanta_add_module target alias)
    cmake_parse_arguments(PARSE_ARGV 2 ARG "" "" "SOURCES;PUBLIC;PRIVATE")
    if(ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "corvanta_add_module(${target}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
    endif()
    add_library(${target} STATIC ${ARG_SOURCES})
    add_library(Corvanta::${alias} ALIAS ${target})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${target}
        PUBLIC ${ARG_PUBLIC}
        PRIVATE Corvanta::CompileSettings ${ARG_PRIVATE})
    target_compile_features(${target} PUBLIC cxx_std_20)
endfunction()
