# Injected into the main project by tools/fuzz.sh (CMAKE_PROJECT_INCLUDE): once the
# top-level list has defined the runner library, every tests/fuzz/fuzz_*.cpp becomes a
# libFuzzer executable linked against it.
function(pellary_add_fuzz_targets)
  file(GLOB fuzz_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_*.cpp)
  add_custom_target(fuzz_targets)
  foreach(src ${fuzz_sources})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE runner no_compiled_project)
    # The physics target plays on a room that our writer makes.
    if(name STREQUAL "fuzz_physics")
      target_link_libraries(${name} PRIVATE gamedata)
    endif()
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzz_targets ${name})
  endforeach()
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL pellary_add_fuzz_targets)
