# patcher_glob_library(NAME [LINKS...]): a static library of every .cpp in the
# calling folder, or an interface library while the folder has none yet. Lets
# several parts of a folder grow without editing one shared list.
function(patcher_glob_library name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# patcher_glob_tests(LINKS...): one GoogleTest program per *_test.cpp in the
# calling folder, each linked with LINKS.
function(patcher_glob_tests)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(test ${tests})
    get_filename_component(test_name ${test} NAME_WE)
    add_executable(${test_name} ${test})
    target_include_directories(${test_name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${test_name} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${test_name} DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()
