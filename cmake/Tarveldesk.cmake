# Shared build settings: warnings, sanitizers and test discovery in one place.

function(tv_apply_settings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    if(TV_SANITIZE)
        list(JOIN TV_SANITIZE "," _san)
        target_compile_options(${target} PRIVATE -fsanitize=${_san} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
        target_link_options(${target} PRIVATE -fsanitize=${_san})
    endif()
    if(TV_BUILD_FUZZ)
        target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
        target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    endif()
endfunction()

# tv_library(NAME SOURCES... [LIBS ...]): a subsystem's static library from the
# listed sources; the repository root is on its public include path.
function(tv_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} PUBLIC ${ARG_LIBS} Threads::Threads)
    tv_apply_settings(${name})
endfunction()

# tv_tests(PREFIX p LIBS ... [DEFINITIONS ...] [DEPENDS ...]): one test program per *Test.cpp
# file in the calling folder, each with the given compile definitions and built after DEPENDS.
# A file whose name holds "Concurrency" is labelled `concurrency` (run under TSan).
function(tv_tests)
    cmake_parse_arguments(ARG "" "PREFIX" "LIBS;DEFINITIONS;DEPENDS" ${ARGN})
    file(GLOB _sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp")
    # Other sources of the folder are shared test support (fakes, decoders).
    file(GLOB _support CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    list(REMOVE_ITEM _support ${_sources})
    set(_libs ${ARG_LIBS})
    if(_support)
        add_library(${ARG_PREFIX}support STATIC ${_support})
        target_include_directories(${ARG_PREFIX}support PUBLIC "${PROJECT_SOURCE_DIR}")
        target_link_libraries(${ARG_PREFIX}support PUBLIC ${ARG_LIBS} GTest::gtest GTest::gmock)
        tv_apply_settings(${ARG_PREFIX}support)
        set(_libs ${ARG_PREFIX}support ${ARG_LIBS})
    endif()
    foreach(src ${_sources})
        get_filename_component(stem "${src}" NAME_WE)
        set(target "${ARG_PREFIX}${stem}")
        add_executable(${target} "${src}")
        target_link_libraries(${target} PRIVATE ${_libs} GTest::gtest GTest::gmock GTest::gtest_main)
        target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}")
        set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
        tv_apply_settings(${target})
        if(ARG_DEFINITIONS)
            target_compile_definitions(${target} PRIVATE ${ARG_DEFINITIONS})
        endif()
        if(ARG_DEPENDS)
            add_dependencies(${target} ${ARG_DEPENDS})
        endif()
        # One label only: test discovery flattens lists. `ctest -L` takes a regex,
        # so `-L concurrency` finds every folder's concurrency tests.
        set(_labels "${ARG_PREFIX}unit")
        if(stem MATCHES "Concurrency")
            set(_labels "${ARG_PREFIX}concurrency")
        endif()
        gtest_discover_tests(${target}
            DISCOVERY_MODE PRE_TEST
            WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
            PROPERTIES LABELS "${_labels}" TIMEOUT 300)
    endforeach()
endfunction()

# tv_benchmarks(LIBS ...): one benchmark program per *Bench.cpp file in the calling folder.
function(tv_benchmarks)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    file(GLOB _sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*Bench.cpp")
    foreach(src ${_sources})
        get_filename_component(stem "${src}" NAME_WE)
        add_executable(bench_${stem} "${src}")
        target_link_libraries(bench_${stem} PRIVATE ${ARG_LIBS} benchmark::benchmark)
        target_include_directories(bench_${stem} PRIVATE "${PROJECT_SOURCE_DIR}")
        set_target_properties(bench_${stem} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
        tv_apply_settings(bench_${stem})
    endforeach()
endfunction()

# tv_fuzzers(LIBS ...): one libFuzzer program per *Fuzzer.cpp file in the calling folder.
function(tv_fuzzers)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    file(GLOB _sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*Fuzzer.cpp")
    foreach(src ${_sources})
        get_filename_component(stem "${src}" NAME_WE)
        add_executable(fuzz_${stem} "${src}")
        target_link_libraries(fuzz_${stem} PRIVATE ${ARG_LIBS})
        target_include_directories(fuzz_${stem} PRIVATE "${PROJECT_SOURCE_DIR}")
        target_compile_options(fuzz_${stem} PRIVATE -fsanitize=fuzzer,address,undefined)
        target_link_options(fuzz_${stem} PRIVATE -fsanitize=fuzzer,address,undefined)
        set_target_properties(fuzz_${stem} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz")
    endforeach()
endfunction()
