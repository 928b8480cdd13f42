# Every program links the core library (subsystems 1 and 2) and exactly one
# configuration/TLS backend: the placeholders (zuvconfstub) or the working
# server configuration (zuvserverconf, wiretest only). The two carry
# incompatible values of ZUV_CONF_BACKEND, so CMake refuses a target that
# would link both.

# zuv_program(NAME SOURCES ... [LIBS ...] [SERVERCONF])
function(zuv_program name)
  cmake_parse_arguments(P "SERVERCONF" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  zuv_link(${name} ${ARGV})
endfunction()

# zuv_link(TARGET ... [LIBS ...] [SERVERCONF]): the same link rule for tests,
# fuzz targets and benchmarks.
function(zuv_link target)
  cmake_parse_arguments(P "SERVERCONF" "" "SOURCES;LIBS" ${ARGN})
  if(P_SERVERCONF)
    target_link_libraries(${target} PRIVATE zuvserverconf zuvcore zuvserverconf)
  else()
    target_link_libraries(${target} PRIVATE zuvcore zuvconfstub zuvcore)
  endif()
  target_link_libraries(${target} PRIVATE ${P_LIBS})
endfunction()
