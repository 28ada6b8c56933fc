# Run at install time (install(CODE) in CorvantaPackagingWindows.cmake): copies beside the
# programs every DLL that a program or plugin in the install folder imports, and what those
# import in turn, found in CORVANTA_DLL_FOLDERS. Imports are read with objdump -p
# (CORVANTA_OBJDUMP); each copy is stripped (CORVANTA_STRIP). Windows matches DLL names without regard to case, and so does this; a
# name found in none of the folders is Windows' own (KERNEL32.dll, USER32.dll ...).

set(_root "${CMAKE_INSTALL_PREFIX}")
if(DEFINED ENV{DESTDIR})
    set(_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
endif()

# Every DLL that could be copied, by its lower-case name.
foreach(_folder IN LISTS CORVANTA_DLL_FOLDERS)
    file(GLOB _candidates "${_folder}/*.dll" "${_folder}/*.DLL")
    foreach(_candidate IN LISTS _candidates)
        get_filename_component(_name "${_candidate}" NAME)
        string(TOLOWER "${_name}" _name)
        if(NOT DEFINED _available_${_name})
            set(_available_${_name} "${_candidate}")
        endif()
    endforeach()
endforeach()

file(GLOB_RECURSE _pending "${_root}/*.exe" "${_root}/*.dll")
set(_seen)
while(_pending)
    list(POP_FRONT _pending _binary)
    execute_process(COMMAND "${CORVANTA_OBJDUMP}" -p "${_binary}"
        OUTPUT_VARIABLE _headers RESULT_VARIABLE _status ERROR_QUIET)
    if(NOT _status EQUAL 0)
        message(FATAL_ERROR "objdump cannot read ${_binary}")
    endif()
    string(REGEX MATCHALL "DLL Name: [^\n]+" _imports "${_headers}")
    foreach(_import IN LISTS _imports)
        string(REGEX REPLACE "^DLL Name: " "" _name "${_import}")
        string(STRIP "${_name}" _name)
        string(TOLOWER "${_name}" _key)
        # (list(FIND): an install script runs without the policies IN_LIST needs.)
        list(FIND _seen "${_key}" _index)
        if(NOT _index EQUAL -1 OR NOT DEFINED _available_${_key})
            continue()
        endif()
        list(APPEND _seen ${_key})
        set(_copy "${_root}/${_name}")
        if(NOT EXISTS "${_copy}")
            message(STATUS "Installing: ${_copy} (imported by ${_binary})")
            file(COPY_FILE "${_available_${_key}}" "${_copy}")
            # The compiler's runtime comes with its debugging symbols: 24 MB of libstdc++ alone.
            execute_process(COMMAND "${CORVANTA_STRIP}" --strip-unneeded "${_copy}"
                RESULT_VARIABLE _stripped)
            if(NOT _stripped EQUAL 0)
                message(FATAL_ERROR "strip cannot read ${_copy}")
            endif()
        endif()
        list(APPEND _pending "${_copy}")
    endforeach()
endwhile()
