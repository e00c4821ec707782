# The process harness of tests/support/process.hpp, for every suite and benchmark that starts a
# program of this project.
if(NOT TARGET test_process)
  add_library(test_process STATIC ${CMAKE_CURRENT_LIST_DIR}/process.cpp)
  target_include_directories(test_process PUBLIC ${CMAKE_CURRENT_LIST_DIR})
endif()
