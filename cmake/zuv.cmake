# Every program links the core library (core and protocol engines), exactly
# one configuration/TLS backend: the placeholders (zuvconfstub) or the
# working server configuration (zuvserverconf, wiretest only), and exactly
# one set of server hooks: the suite's (zuvhooks) or, in a test binary, a
# recording double. Each pair carries incompatible values of an interface
# string (ZUV_CONF_BACKEND, ZUV_HOOKS_BACKEND), so CMake refuses a target
# that would link both.

# zuv_program(NAME SOURCES ... [LIBS ...] [SERVERCONF])
function(zuv_program name)
  cmake_parse_arguments(P "SERVERCONF" "HOOKS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  zuv_link(${name} ${ARGN})
endfunction()

# zuv_link(TARGET ... [LIBS ...] [SERVERCONF] [HOOKS lib]): the same link rule
# for programs, tests, fuzz targets and benchmarks. HOOKS names a hooks
# double: a static library built from protocols/hooks/ with ZUV_HOOKS_WEAK
# and the double's own definitions; it is linked whole, so its definitions
# win over nothing but the weak suite versions inside it.
function(zuv_link target)
  cmake_parse_arguments(P "SERVERCONF" "HOOKS" "SOURCES;LIBS" ${ARGN})
  # The core calls its backends and the backends call the core: one rescanned
  # group, after everything else, so no library order can leave either half
  # unresolved. Other libraries link zuvcore_headers, never zuvcore.
  target_link_libraries(${target} PRIVATE ${P_LIBS})
  if(P_SERVERCONF)
    set(backend zuvserverconf)
  else()
    set(backend zuvconfstub)
  endif()
  if(P_HOOKS)
    target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${P_HOOKS}>")
    target_link_libraries(${target} PRIVATE "$<LINK_GROUP:RESCAN,zuvcore,${backend}>")
  else()
    target_link_libraries(${target} PRIVATE "$<LINK_GROUP:RESCAN,zuvcore,zuvhooks,${backend}>")
  endif()
endfunction()
