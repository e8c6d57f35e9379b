# The ThreadSanitizer tree: every program gets the built-in defaults of
# tsan_defaults.cpp.in (the suppressions of scripts/tsan.supp, reports into
# tsan-reports/ of the build folder), which scripts/tsan counts, and the
# signal wait of tsan_signal_wait.cpp that keeps the web engine's stops of a
# thread from losing the thread's signals. Included once every area has made
# its targets.
set(OSTREL_TSAN_SUPPRESSIONS ${PROJECT_SOURCE_DIR}/scripts/tsan.supp)
set(OSTREL_TSAN_REPORTS ${CMAKE_BINARY_DIR}/tsan-reports)
file(MAKE_DIRECTORY ${OSTREL_TSAN_REPORTS})
configure_file(${CMAKE_CURRENT_LIST_DIR}/tsan_defaults.cpp.in ${CMAKE_BINARY_DIR}/tsan_defaults.cpp @ONLY)

function(ostrel_tsan_defaults_in dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/tsan_defaults.cpp ${PROJECT_SOURCE_DIR}/cmake/tsan_signal_wait.cpp)
    endif()
  endforeach()
  get_property(folders DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(folder IN LISTS folders)
    ostrel_tsan_defaults_in(${folder})
  endforeach()
endfunction()
ostrel_tsan_defaults_in(${PROJECT_SOURCE_DIR})
