# Shared build settings: warnings, sanitizers, visibility and test discovery in one place.

# The warnings every target is built with; TV_WERROR (on in the test script's trees) makes them
# errors.
set(TV_WARNINGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wold-style-cast)
option(TV_WERROR "Treat warnings as errors" OFF)
# The clang-tidy program to run the checks of .clang-tidy with, as errors, over every source
# (empty: not run).
set(TV_CLANG_TIDY "" CACHE STRING "clang-tidy program to check every source with")
# The time-out of every test, in seconds (ctest's and so the test script's).
set(TV_TEST_TIMEOUT 300)

function(tv_apply_settings target)
    target_compile_options(${target} PRIVATE ${TV_WARNINGS})
    if(TV_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
    if(TV_CLANG_TIDY)
        set_target_properties(${target} PROPERTIES
            CXX_CLANG_TIDY "${TV_CLANG_TIDY};--quiet;--warnings-as-errors=*")
    endif()
    # Fuzz builds run under ASan and UBSan; like the sanitizer trees they stop at the first
    # finding, so that undefined behaviour fails the run instead of printing a line.
    set(_sanitizers ${TV_SANITIZE})
    if(TV_BUILD_FUZZ)
        set(_sanitizers address undefined)
        target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
    if(_sanitizers)
        if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
            # GCC 12 reports false "maybe uninitialized" values inside the standard library
            # (<regex>, std::function) when it builds with sanitizers.
            target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
        endif()
        list(JOIN _sanitizers "," _san)
        target_compile_options(${target} PRIVATE -fsanitize=${_san} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
        target_link_options(${target} PRIVATE -fsanitize=${_san})
    endif()
endfunction()

# tv_library(NAME SOURCES... [LIBS ...]): a subsystem's static library from the
# listed sources; the repository root is on its public include path. Its symbols are hidden:
# only an exported C interface, marked with its export macro, is seen outside the program.
function(tv_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} PUBLIC ${ARG_LIBS} Threads::Threads)
    tv_apply_settings(${name})
endfunction()

# tv_component(NAME SOURCES... [LIBS ...]): a component library that the document engine (or
# the component runtime) loads by name: NAME.so in the installation folder, linked against the
# stand-in component runtime. Only what its sources mark for export is seen outside it.
function(tv_component name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_library(${name} SHARED ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES
        PREFIX ""
        SUFFIX ".so"
        LIBRARY_OUTPUT_DIRECTORY "${TV_INSTALL_DIR}"
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} kvbov)
    tv_apply_settings(${name})
endfunction()

# The command GTK test programs run under (tv_tests' RUNNER): a display of their own, and the
# sanitizers told about GLib, GTK, fontconfig and Pango. Those keep what they set up (types,
# caches, the display) until the process ends: LeakSanitizer passes over what they allocated,
# our own leaks still fail the cases. They are not built with TSan: what they do through the
# calls TSan intercepts (their worker threads' copies and frees) is not taken for a race, nor are
# the lock cycles it sees inside them; what our code shares between threads is guarded by locks
# TSan sees.
set(TV_GTK_TEST_RUNNER env
    "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/test/platform/ui/gtk-leaks.supp:print_suppressions=0"
    "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=${PROJECT_SOURCE_DIR}/test/platform/ui/gtk-tsan.supp"
    "${PROJECT_SOURCE_DIR}/scripts/with-xvfb")

# tv_tests(PREFIX p LIBS ... [DEFINITIONS ...] [DEPENDS ...] [MATCH regex] [EXCLUDE regex]
# [LABEL label] [RUNNER command...] [ENVIRONMENT var=value]): one test program per *Test.cpp file
# in the calling folder (those whose paths match MATCH and not EXCLUDE), each with the given
# compile definitions and built after DEPENDS. A file whose name holds "Concurrency" is labelled
# `concurrency` (run under TSan); LABEL names every case's label instead (after the prefix).
# RUNNER wraps the program wherever it runs (listing its cases too); ENVIRONMENT (one variable)
# is set for each case.
function(tv_tests)
    cmake_parse_arguments(ARG "" "PREFIX;MATCH;EXCLUDE;LABEL;ENVIRONMENT" "LIBS;DEFINITIONS;DEPENDS;RUNNER" ${ARGN})
    file(GLOB _sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp")
    set(_all_tests ${_sources})
    if(ARG_MATCH)
        list(FILTER _sources INCLUDE REGEX "${ARG_MATCH}")
    endif()
    if(ARG_EXCLUDE)
        list(FILTER _sources EXCLUDE REGEX "${ARG_EXCLUDE}")
    endif()
    # Other sources of the folder are shared test support (fakes, decoders).
    file(GLOB _support CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    list(REMOVE_ITEM _support ${_all_tests})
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
        add_executable(${target} "${src}" $<TARGET_OBJECTS:tv_test_defaults>)
        target_link_libraries(${target} PRIVATE ${_libs} GTest::gtest GTest::gmock GTest::gtest_main)
        # Programs on our libraries fail a test on a broken invariant (test/InvariantFailures.hpp)
        # and run on the host's back ends, as the program does (platform/linux/InstallAtLoad.cpp).
        if(ARG_LIBS MATCHES "(^|;)tv_")
            target_link_libraries(${target} PRIVATE tv_test_invariants tv_linuxhost_at_load)
        endif()
        target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}")
        set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
        tv_apply_settings(${target})
        if(ARG_DEFINITIONS)
            target_compile_definitions(${target} PRIVATE ${ARG_DEFINITIONS})
        endif()
        if(ARG_DEPENDS)
            add_dependencies(${target} ${ARG_DEPENDS})
        endif()
        if(ARG_RUNNER)
            set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${ARG_RUNNER}")
        endif()
        # One ctest test per test case, so that a failure names its case and cases run in
        # parallel. Parameterised suites name their cases (the printed parameter is left out).
        set(_label "${ARG_PREFIX}unit")
        if(stem MATCHES "Concurrency")
            set(_label "${ARG_PREFIX}concurrency")
        endif()
        if(ARG_LABEL)
            set(_label "${ARG_PREFIX}${ARG_LABEL}")
        endif()
        set(_properties LABELS "${_label}" TIMEOUT ${TV_TEST_TIMEOUT})
        if(ARG_ENVIRONMENT)
            list(APPEND _properties ENVIRONMENT "${ARG_ENVIRONMENT}")
        endif()
        gtest_discover_tests(${target}
            TEST_PREFIX "${ARG_PREFIX}"
            EXTRA_ARGS --gtest_color=no
            WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
            NO_PRETTY_VALUES
            DISCOVERY_TIMEOUT 60
            PROPERTIES ${_properties})
    endforeach()
endfunction()

# tv_programs(KIND bench|fuzz LIBS ... [DIR folder]): one program per *Bench.cpp (bench: a
# Google Benchmark program "bench_<name>") or *Fuzzer.cpp (fuzz: a libFuzzer program
# "fuzz_<name>") file in the calling folder, built into the build tree's folder DIR ("bench" or
# "fuzz" by default).
function(tv_programs)
    cmake_parse_arguments(ARG "" "KIND;DIR" "LIBS" ${ARGN})
    if(ARG_KIND STREQUAL "bench")
        set(_suffix Bench)
        # Benchmarks run on the host's back ends, as the program does.
        set(_libs ${ARG_LIBS} benchmark::benchmark tv_linuxhost_at_load)
    elseif(ARG_KIND STREQUAL "fuzz")
        set(_suffix Fuzzer)
        set(_libs ${ARG_LIBS})
    else()
        message(FATAL_ERROR "tv_programs: KIND is bench or fuzz, not '${ARG_KIND}'")
    endif()
    if(NOT ARG_DIR)
        set(ARG_DIR ${ARG_KIND})
    endif()
    file(GLOB _sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*${_suffix}.cpp")
    foreach(src ${_sources})
        get_filename_component(stem "${src}" NAME_WE)
        set(target ${ARG_KIND}_${stem})
        add_executable(${target} "${src}")
        target_link_libraries(${target} PRIVATE ${_libs})
        target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}")
        tv_apply_settings(${target})
        if(ARG_KIND STREQUAL "fuzz")
            target_link_options(${target} PRIVATE -fsanitize=fuzzer)
        endif()
        set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/${ARG_DIR}")
    endforeach()
endfunction()
