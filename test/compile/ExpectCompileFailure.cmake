# Checks that the thread-safety analysis is on and rejects an unguarded access:
#   cmake -DCXX=<clang++> -DSOURCE=<file> -DINCLUDE=<root> -P ExpectCompileFailure.cmake
# The source must compile with TV_TAKE_THE_LOCK defined, and fail without it, naming the mutex.
set(_flags -std=c++20 -fsyntax-only -Wthread-safety -Werror=thread-safety "-I${INCLUDE}")

execute_process(COMMAND "${CXX}" ${_flags} -DTV_TAKE_THE_LOCK "${SOURCE}"
    RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "The guarded form does not compile:\n${_out}")
endif()

execute_process(COMMAND "${CXX}" ${_flags} "${SOURCE}"
    RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
if(_rc EQUAL 0)
    message(FATAL_ERROR "An unguarded read of a guarded field compiled")
endif()
if(NOT _out MATCHES "reading variable '_count' requires holding mutex '_mutex'")
    message(FATAL_ERROR "The unguarded read failed for another reason:\n${_out}")
endif()
message(STATUS "The unguarded read is rejected:\n${_out}")
