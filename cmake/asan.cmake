# The AddressSanitizer tree: every program gets the built-in defaults of
# asan_defaults.cpp.in (reports into asan-reports/ of the build folder, the
# leak suppressions of lsan_suppressions.txt, an end at the first undefined
# behaviour), which scripts/asan counts. Included once every area has made
# its targets.
set(OSTREL_ASAN_REPORTS ${CMAKE_BINARY_DIR}/asan-reports)
set(OSTREL_LSAN_SUPPRESSIONS ${CMAKE_CURRENT_LIST_DIR}/lsan_suppressions.txt)
file(MAKE_DIRECTORY ${OSTREL_ASAN_REPORTS})
configure_file(${CMAKE_CURRENT_LIST_DIR}/asan_defaults.cpp.in ${CMAKE_BINARY_DIR}/asan_defaults.cpp @ONLY)

function(ostrel_asan_defaults_in dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/asan_defaults.cpp)
    endif()
  endforeach()
  get_property(folders DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(folder IN LISTS folders)
    ostrel_asan_defaults_in(${folder})
  endforeach()
endfunction()
ostrel_asan_defaults_in(${PROJECT_SOURCE_DIR})
