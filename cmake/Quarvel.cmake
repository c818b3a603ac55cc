# quarvel_library(NAME folder SOURCES ... LINKS ...)
# One static library per subsystem folder; an empty folder is an INTERFACE target until it has code.
function(quarvel_library name)
    cmake_parse_arguments(Q "" "" "SOURCES;LINKS" ${ARGN})
    set(target quarvel_${name})
    if(Q_SOURCES)
        add_library(${target} STATIC ${Q_SOURCES})
        target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
        target_link_libraries(${target} PUBLIC ${Q_LINKS})
        target_compile_definitions(${target} PUBLIC QT_NO_KEYWORDS)
    else()
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
        target_link_libraries(${target} INTERFACE ${Q_LINKS})
    endif()
    add_library(quarvel::${name} ALIAS ${target})
endfunction()

# quarvel_test(NAME SOURCES ... LINKS ...): one GoogleTest executable per subsystem.
function(quarvel_test name)
    cmake_parse_arguments(Q "" "" "SOURCES;LINKS;PROPERTIES" ${ARGN})
    add_executable(test_${name} ${Q_SOURCES})
    target_link_libraries(test_${name} PRIVATE ${Q_LINKS} quarvel_testsupport GTest::gtest GTest::gmock)
    gtest_discover_tests(test_${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" ${Q_PROPERTIES})
endfunction()
