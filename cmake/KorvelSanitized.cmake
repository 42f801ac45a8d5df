# The sanitizer programs, in the dev build tree beside the ordinary ones.
#
# korvel, the archive worker and the test programs of KORVEL_SANITIZED_TESTS
# are linked a second time, under build/asan/: the areas of
# KORVEL_SANITIZED_AREAS (the code those tests drive) compiled again with
# AddressSanitizer (UBSan too for some), everything else (the other areas, the
# files of KORVEL_UNSANITIZED_SOURCES, the test kit, the test programs' own
# objects) the dev build's objects as they are. So the sanitizer build costs
# only the instrumented areas and the links, and a report can come only from
# code that is instrumented or from the heap, whose every allocation the
# runtime watches. Nothing here is built unless
# asked for: the target korvel_sanitized builds all of it (scripts/test-asan).
set(KORVEL_SANITIZED_AREAS base platform archive storage deploy shell CACHE STRING
    "Areas compiled with AddressSanitizer for the programs under build/asan")
# UBSan makes a compile half as long again, so it instruments only the readers
# of untrusted bytes, where an overflowing size or offset is most likely.
set(KORVEL_UNDEFINED_SANITIZED_AREAS archive CACHE STRING
    "Areas of KORVEL_SANITIZED_AREAS also compiled with UBSan")
# The files of a sanitized area that its twin takes from the dev build as they
# are (paths below src/, regular expressions): the shell's window, tray, splash
# and file dialog code, which no sanitizer test reaches (the quit test serves
# without a window), and whose GTK and X11 headers make them the costliest
# compiles of the twin.
set(KORVEL_UNSANITIZED_SOURCES "shell/host/gtk_[a-z_]+[.]cpp" "shell/host/splash_x11[.]cpp" "shell/browse_view[.]cpp"
    CACHE STRING "Files of the sanitized areas whose dev build objects the sanitizer programs link")
set(KORVEL_SANITIZED_TESTS deploy archive CACHE STRING
    "Test programs linked again, under build/asan/tests, with the sanitized areas")
set(KORVEL_SANITIZE_FLAGS -fsanitize=address -fno-omit-frame-pointer)
set(KORVEL_SANITIZE_UNDEFINED_FLAGS -fsanitize=undefined)
set(KORVEL_SANITIZE_LINK_FLAGS -fsanitize=address,undefined)
# Line tables only: enough for a report's stack, little for the linker.
set(KORVEL_SANITIZE_DEBUG -g1)
set(KORVEL_SANITIZED_DIR ${CMAKE_BINARY_DIR}/asan)

if(NOT TARGET korvel_sanitized)
    add_custom_target(korvel_sanitized)
endif()

# korvel_sanitized_area(<name> SOURCES ... DEPS ... LIBS ...): the twin
# korvel_<name>_asan of an area. An area of KORVEL_SANITIZED_AREAS is compiled
# again from its sources with the sanitizers, with the include folders and
# definitions of the area itself (read when the build is generated, so those
# added after korvel_area() count); any other is the area's own library file.
# Either way the twin links the twins of the areas below it, never their
# ordinary libraries, so one program holds each object once.
function(korvel_sanitized_area name)
    cmake_parse_arguments(PARSE_ARGV 1 S "" "" "SOURCES;DEPS;LIBS")
    set(area korvel_${name})
    set(twin korvel_${name}_asan)
    if(name IN_LIST KORVEL_SANITIZED_AREAS)
        set(sources)
        set(taken)
        foreach(source IN LISTS S_SOURCES)
            file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR}/src ${source})
            set(instrumented TRUE)
            foreach(pattern IN LISTS KORVEL_UNSANITIZED_SOURCES)
                if(relative MATCHES "^${pattern}$")
                    set(instrumented FALSE)
                endif()
            endforeach()
            if(instrumented)
                list(APPEND sources ${source})
            else()
                # The dev build's object of that file: <area>.dir/[./]<path below the area>.o
                file(RELATIVE_PATH below ${PROJECT_SOURCE_DIR}/src/${name} ${source})
                string(REPLACE "." "[.]" below ${below})
                list(APPEND taken "${area}[.]dir/([.]/)?${below}[.]o$")
            endif()
        endforeach()
        if(taken)
            string(JOIN "|" taken ${taken})
            list(APPEND sources "$<FILTER:$<TARGET_OBJECTS:${area}>,INCLUDE,${taken}>")
        endif()
        add_library(${twin} STATIC EXCLUDE_FROM_ALL ${sources})
        korvel_unity(${twin} ${name})
        target_compile_options(${twin} PRIVATE ${KORVEL_SANITIZE_FLAGS} ${KORVEL_SANITIZE_DEBUG}
            $<TARGET_PROPERTY:${area},COMPILE_OPTIONS>)
        if(name IN_LIST KORVEL_UNDEFINED_SANITIZED_AREAS)
            target_compile_options(${twin} PRIVATE ${KORVEL_SANITIZE_UNDEFINED_FLAGS})
        endif()
        target_compile_definitions(${twin} PRIVATE $<TARGET_PROPERTY:${area},COMPILE_DEFINITIONS>)
        target_include_directories(${twin}
            PRIVATE $<TARGET_PROPERTY:${area},INCLUDE_DIRECTORIES>
            INTERFACE $<TARGET_PROPERTY:${area},INTERFACE_INCLUDE_DIRECTORIES>)
        target_link_libraries(${twin} PRIVATE korvel_warnings)
        # Generated sources (the command table) come from the area's own rule.
        add_dependencies(${twin} ${area})
        set(scope PUBLIC)
    else()
        korvel_sanitized_copy(${area} ${twin})
    endif()
    foreach(dep IN LISTS S_DEPS)
        target_link_libraries(${twin} PUBLIC korvel_${dep}_asan)
    endforeach()
    if(S_LIBS)
        target_link_libraries(${twin} PUBLIC ${S_LIBS})
    endif()
endfunction()

# korvel_sanitized_copy(<library> <twin> [LINK ...]): a twin of a library made
# of its objects as they are, for the sanitizer programs to link with the twins
# of what it uses (LINK) in place of the ordinary libraries.
function(korvel_sanitized_copy library twin)
    cmake_parse_arguments(PARSE_ARGV 2 C "" "" "LINK")
    add_library(${twin} STATIC EXCLUDE_FROM_ALL $<TARGET_OBJECTS:${library}>)
    set_target_properties(${twin} PROPERTIES LINKER_LANGUAGE CXX)
    target_include_directories(${twin} INTERFACE $<TARGET_PROPERTY:${library},INTERFACE_INCLUDE_DIRECTORIES>)
    if(C_LINK)
        target_link_libraries(${twin} PUBLIC ${C_LINK})
    endif()
endfunction()

# korvel_sanitized_program(<target> OUTPUT_NAME <name> FOLDER <dir> OBJECTS_OF <target>
#                          [SOURCES ...] [LINK ...]): an executable under
# build/asan/<dir>, from the objects of an ordinary program (OBJECTS_OF) or
# from sources compiled with the sanitizers, linked with the sanitizer runtime.
function(korvel_sanitized_program target)
    cmake_parse_arguments(PARSE_ARGV 1 P "" "OUTPUT_NAME;FOLDER;OBJECTS_OF" "SOURCES;LINK")
    add_executable(${target} EXCLUDE_FROM_ALL ${P_SOURCES})
    if(P_OBJECTS_OF)
        target_sources(${target} PRIVATE $<TARGET_OBJECTS:${P_OBJECTS_OF}>)
    endif()
    if(P_SOURCES)
        target_compile_options(${target} PRIVATE ${KORVEL_SANITIZE_FLAGS} ${KORVEL_SANITIZE_DEBUG})
    endif()
    target_link_options(${target} PRIVATE ${KORVEL_SANITIZE_LINK_FLAGS})
    target_link_libraries(${target} PRIVATE korvel_warnings ${P_LINK})
    set_target_properties(${target} PROPERTIES
        OUTPUT_NAME ${P_OUTPUT_NAME}
        RUNTIME_OUTPUT_DIRECTORY ${KORVEL_SANITIZED_DIR}/${P_FOLDER})
    add_dependencies(korvel_sanitized ${target})
endfunction()
