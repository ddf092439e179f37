include(GoogleTest)

# lumar_library(NAME SOURCES ... DEPS ...): one agent subsystem as a static library.
function(lumar_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(lumar_${name} STATIC ${ARG_SOURCES})
  target_include_directories(lumar_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(lumar_${name} PUBLIC ${ARG_DEPS})
endfunction()

# lumar_test(NAME LABEL label [LABELS more] [LOCK resource] SOURCES ... LIBS ...): a GoogleTest
# program whose cases become CTest tests carrying the subsystem label (ctest -L relay). Cases
# that take a fixed resource (a fixed port) name it as LOCK, so ctest -j never runs two at once.
function(lumar_test name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT;LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # Discovered tests take one label: a list would be split on the way. ctest -L matches
  # labels as regular expressions, so "e2e-relay" answers to both -L e2e and -L relay.
  string(JOIN "-" label ${ARG_LABEL} ${ARG_LABELS})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} lumar_test_support GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  set(lock)
  if(ARG_LOCK)
    set(lock RESOURCE_LOCK ${ARG_LOCK})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${label}" TIMEOUT ${ARG_TIMEOUT} ${lock})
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
