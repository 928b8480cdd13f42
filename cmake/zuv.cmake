# Every program links the core library (subsystems 1 and 2) and exactly one
# configuration/TLS backend: the placeholders (zuvconfstub) or the working
# server configuration (zuvserverconf, wiretest only). The two carry
# incompatible values of ZUV_CONF_BACKEND, so CMake refuses a target that
# would link both.

# zuv_program(NAME SOURCES ... [LIBS ...] [SERVERCONF])
function(zuv_program name)
  cmake_parse_arguments(P "SERVERCONF" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  zuv_link(${name} ${ARGN})
endfunction()

# zuv_link(TARGET ... [LIBS ...] [SERVERCONF]): the same link rule for tests,
# fuzz targets and benchmarks.
function(zuv_link target)
  cmake_parse_arguments(P "SERVERCONF" "" "SOURCES;LIBS" ${ARGN})
  # The core calls its backend and the backend calls the core: one rescanned
  # group, after everything else, so no library order can leave either half
  # unresolved. Other libraries link zuvcore_headers, never zuvcore.
  target_link_libraries(${target} PRIVATE ${P_LIBS})
  if(P_SERVERCONF)
    target_link_libraries(${target} PRIVATE "$<LINK_GROUP:RESCAN,zuvcore,zuvserverconf>")
  else()
    target_link_libraries(${target} PRIVATE "$<LINK_GROUP:RESCAN,zuvcore,zuvconfstub>")
  endif()
endfunction()
