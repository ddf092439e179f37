include(GoogleTest)

# lumar_library(NAME SOURCES ... DEPS ...): one agent subsystem as a static library.
function(lumar_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(lumar_${name} STATIC ${ARG_SOURCES})
  target_include_directories(lumar_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(lumar_${name} PUBLIC ${ARG_DEPS})
  lumar_even_batches(lumar_${name})
endfunction()

# lumar_test(NAME LABEL label [LABELS more] [LOCK resource] [TIMEOUT s] [WITHOUT_KIT] SOURCES ...
# LIBS ...): a GoogleTest program whose cases become CTest tests carrying the subsystem label
# (ctest -L relay); it links the test kit unless it is WITHOUT_KIT. Cases that take a fixed
# resource (a fixed port) name it as LOCK, so ctest -j never runs two at once. A folder keeps
# its tests in few programs, as every program costs a compile of the shared headers and a
# link; lumar_test_group gives some of a program's suites other properties.
function(lumar_test name)
  cmake_parse_arguments(ARG "WITHOUT_KIT" "LABEL;TIMEOUT;LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(NOT ARG_WITHOUT_KIT)
    target_link_libraries(${name} PRIVATE lumar_test_kit)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  lumar_even_batches(${name})
  _lumar_test_properties(properties ${ARG_LABEL} "${ARG_LABELS}" "${ARG_LOCK}" "${ARG_TIMEOUT}")
  set_property(TARGET ${name} PROPERTY LUMAR_TEST_PROPERTIES "${properties}")
  # The cases outside the groups are listed once the folder is read and every group is known.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _lumar_discover_tests [[${name}]])")
endfunction()

# lumar_test_group(PROGRAM SUITES suite... LABEL label [LABELS more] [LOCK resource] [TIMEOUT s]):
# the named suites of a test program get these properties instead of the program's own.
function(lumar_test_group program)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT;LOCK" "SUITES;LABELS" ${ARGN})
  set(patterns)
  foreach(suite IN LISTS ARG_SUITES)
    list(APPEND patterns "${suite}.*" "*/${suite}.*")
  endforeach()
  list(JOIN patterns ":" filter)
  _lumar_test_properties(properties ${ARG_LABEL} "${ARG_LABELS}" "${ARG_LOCK}" "${ARG_TIMEOUT}")
  gtest_discover_tests(${program} DISCOVERY_TIMEOUT 60 TEST_FILTER "${filter}" PROPERTIES ${properties})
  set_property(TARGET ${program} APPEND PROPERTY LUMAR_TEST_FILTERS "${filter}")
endfunction()

function(_lumar_test_properties out label labels lock timeout)
  if(NOT timeout)
    set(timeout 120)
  endif()
  # Discovered tests take one label: a list would be split on the way. ctest -L matches
  # labels as regular expressions, so "e2e-relay" answers to both -L e2e and -L relay.
  string(JOIN "-" joined ${label} ${labels})
  set(properties LABELS "${joined}" TIMEOUT ${timeout})
  if(lock)
    list(APPEND properties RESOURCE_LOCK ${lock})
  endif()
  set(${out} "${properties}" PARENT_SCOPE)
endfunction()

# The program's cases outside every group.
function(_lumar_discover_tests name)
  get_property(properties TARGET ${name} PROPERTY LUMAR_TEST_PROPERTIES)
  get_property(groups TARGET ${name} PROPERTY LUMAR_TEST_FILTERS)
  set(rest)
  if(groups)
    list(JOIN groups ":" grouped)
    set(rest TEST_FILTER "-${grouped}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 ${rest} PROPERTIES ${properties})
endfunction()

# lumar_even_batches(TARGET): the target's glued batches hold about the same number of files,
# at most the project's batch size, so no batch is left with a file or two of its own.
function(lumar_even_batches target)
  get_target_property(sources ${target} SOURCES)
  list(LENGTH sources count)
  if(count GREATER CMAKE_UNITY_BUILD_BATCH_SIZE AND CMAKE_UNITY_BUILD_BATCH_SIZE GREATER 0)
    math(EXPR batches "(${count} + ${CMAKE_UNITY_BUILD_BATCH_SIZE} - 1) / ${CMAKE_UNITY_BUILD_BATCH_SIZE}")
    math(EXPR size "(${count} + ${batches} - 1) / ${batches}")
    set_target_properties(${target} PROPERTIES UNITY_BUILD_BATCH_SIZE ${size})
  endif()
endfunction()

# lumar_runs(TARGET PROGRAM...): the target starts these programs when it runs, so building it
# builds them. Only its link waits for them: its compile, often the last in a build, need not.
function(lumar_runs target)
  foreach(program IN LISTS ARGN)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:${program}>)
  endforeach()
endfunction()

# lumar_share_test_headers(DIR): every test target defined in DIR or below it is compiled
# with the shared precompiled header of tests/support. A target built with other code
# generation flags (a sanitizer) could not use it and keeps parsing the headers itself.
function(lumar_share_test_headers dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(options ${target} COMPILE_OPTIONS)
    if(target STREQUAL "lumar_test_headers" OR options MATCHES "-fsanitize"
       OR NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    target_link_libraries(${target} PRIVATE lumar_test_common)
    target_precompile_headers(${target} REUSE_FROM lumar_test_headers)
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    lumar_share_test_headers(${subdir})
  endforeach()
endfunction()
