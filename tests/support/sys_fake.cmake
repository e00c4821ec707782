# The platform layer built over the scripted system layer in place of the real one, for the unit
# and socket tests and the fuzz targets. Included by each; the first one defines it.
if(NOT TARGET boardmon_sys_fake)
  add_library(boardmon_sys_fake STATIC
    ${boardmon_platform_sources}
    ${PROJECT_SOURCE_DIR}/tests/support/sys_fake.cpp)
  target_include_directories(boardmon_sys_fake PUBLIC
    ${PROJECT_SOURCE_DIR}/src
    ${PROJECT_SOURCE_DIR}/tests/support)
endif()
