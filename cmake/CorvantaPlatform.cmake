# Picks the platform suffix of the files that hold platform code (foo_linux.cpp, foo_win.cpp).
if(WIN32)
    set(CORVANTA_PLATFORM win)
elseif(UNIX AND NOT APPLE)
    set(CORVANTA_PLATFORM linux)
else()
    message(FATAL_ERROR "Unsupported platform: ${CMAKE_SYSTEM_NAME}")
endif()
