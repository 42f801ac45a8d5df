# The areas of KORVEL_UNITY_AREAS are compiled a batch of files at a time in
# one translation unit (a "unity" build): the standard library, fmt and JSON
# headers are parsed, and the templates they share instantiated and generated,
# once per batch instead of once per file, which halves such an area's compile
# (docs/decisions/0011). The same for the test programs of KORVEL_UNITY_TESTS
# (tests/<area>/). A file that cannot share a unit is named in the ALONE list of
# its korvel_area() or korvel_test() call: one that defines an internal name
# another file of the folder uses, holds a coroutine, has a using-declaration at
# file level, or includes the X11 or GTK headers (docs/decisions/0011 says why).
option(KORVEL_UNITY_BUILD "Compile the areas and test programs listed below a batch of files at a time" ON)
set(KORVEL_UNITY_AREAS
    base platform model deploy net archive storage games import library catalog downloads workshop browse ai commands
    shell)
set(KORVEL_UNITY_TESTS
    model platform net import downloads ai archive base browse catalog commands deploy games library shell storage
    workshop gamebox)
# The folders outside src/ and tests/ built the same way: the benchmarks and the game box's library.
set(KORVEL_UNITY_OTHERS bench gamebox)
set(KORVEL_UNITY_BATCH 8 CACHE STRING "Files per translation unit of a unity build")
function(korvel_unity target area)
    set(list KORVEL_UNITY_AREAS)
    if(target MATCHES "^korvel_tests_")
        set(list KORVEL_UNITY_TESTS)
    elseif(target MATCHES "^korvel_(bench|gamebox)$")
        set(list KORVEL_UNITY_OTHERS)
    endif()
    if(KORVEL_UNITY_BUILD AND area IN_LIST ${list})
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KORVEL_UNITY_BATCH})
    endif()
endfunction()

# korvel_unity_alone(<folder> file...): the files (of the current source folder)
# that no unity batch takes in.
function(korvel_unity_alone folder)
    foreach(file IN LISTS ARGN)
        if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${file})
            message(FATAL_ERROR "${folder}: ALONE names ${file}, which is not there")
        endif()
        set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/${file} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endforeach()
endfunction()

# korvel_area(<name> [DEPS area...] [LIBS target...] [ALONE file...])
#
# One static library per folder under src/, built from every .cpp file in it
# (subfolders included, except platform-specific ones that the area adds itself).
# DEPS are other areas and must already exist: areas are added bottom-up, so an
# upward edge fails here instead of becoming a cycle later. The files of ALONE
# (relative to the area's folder) compile alone in a unity build.
function(korvel_area name)
    cmake_parse_arguments(PARSE_ARGV 1 AREA "" "" "DEPS;LIBS;SOURCES;ALONE")
    set(target korvel_${name})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    list(APPEND sources ${AREA_SOURCES})
    korvel_unity_alone(${name} ${AREA_ALONE})
    if(NOT sources)
        set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
        file(WRITE ${stub} "// ${name} has no sources yet.\n")
        set(sources ${stub})
    endif()
    add_library(${target} STATIC ${sources})
    add_library(korvel::${name} ALIAS ${target})
    korvel_unity(${target} ${name})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PRIVATE korvel_warnings)
    foreach(dep IN LISTS AREA_DEPS)
        if(NOT TARGET korvel_${dep})
            message(FATAL_ERROR "area '${name}' depends on '${dep}', which is not below it")
        endif()
        target_link_libraries(${target} PUBLIC korvel_${dep})
    endforeach()
    if(AREA_LIBS)
        target_link_libraries(${target} PUBLIC ${AREA_LIBS})
    endif()
    korvel_sanitized_area(${name} SOURCES ${sources} DEPS ${AREA_DEPS} LIBS ${AREA_LIBS})
endfunction()

# korvel_test(<area> [LIBS target...] [ALONE file...]): one GoogleTest program
# per folder under tests/, linked with its area and the test kit. The files of
# ALONE compile alone in a unity build, the others batched.
function(korvel_test area)
    cmake_parse_arguments(PARSE_ARGV 1 T "" "" "LIBS;ALONE")
    set(target korvel_tests_${area})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    # drivers/ holds programs of their own that a folder's tests run.
    list(FILTER sources EXCLUDE REGEX "/drivers/")
    korvel_unity_alone(tests/${area} ${T_ALONE})
    add_executable(${target} ${sources})
    korvel_unity(${target} ${area})
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_link_libraries(${target} PRIVATE korvel_warnings korvel_test_home korvel_test_support GTest::gtest_main GTest::gmock ${T_LIBS})
    if(TARGET korvel_${area})
        target_link_libraries(${target} PRIVATE korvel_${area})
    endif()
    # Extractions run in the archive worker, which must lie beside the tests.
    if(TARGET korvel-archive-worker)
        add_dependencies(${target} korvel-archive-worker)
    endif()
    target_compile_definitions(${target} PRIVATE
        KORVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        KORVEL_BINARY_DIR="${CMAKE_BINARY_DIR}")
    # The area names its tests' label, so one area's tests can be run alone
    # (ctest -L), as the sanitizer build does.
    # Listing the tests may take longer than CTest's 5 s on a busy machine, and
    # a sanitizer build's start-up is slower still.
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
        PROPERTIES ENVIRONMENT "LC_ALL=C.UTF-8" LABELS ${area})
    # The same tests on the sanitized areas (scripts/test-asan runs them).
    if(area IN_LIST KORVEL_SANITIZED_TESTS)
        set(twin_libs)
        foreach(lib IN LISTS T_LIBS)
            if(TARGET ${lib}_asan)
                list(APPEND twin_libs ${lib}_asan)
            else()
                list(APPEND twin_libs ${lib})
            endif()
        endforeach()
        korvel_sanitized_program(${target}_asan OUTPUT_NAME ${target} FOLDER tests OBJECTS_OF ${target}
            LINK korvel_test_home korvel_test_support_asan GTest::gtest_main GTest::gmock ${twin_libs})
        if(TARGET korvel_${area}_asan)
            target_link_libraries(${target}_asan PRIVATE korvel_${area}_asan)
        endif()
        add_dependencies(${target}_asan korvel-archive-worker-asan)
    endif()
endfunction()
