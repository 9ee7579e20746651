# zandoro_module(<dotted.name>)
#
# Builds the extension module of that dotted name from
#   src/<dotted/name>.cpp        (one source), or
#   src/<dotted/name>/*.cpp      (a module split over several files)
# and installs it where the interpreter finds it: zandoro.widgets.button ends up
# as zandoro/widgets/button<ext-suffix> in the wheel.
function(zandoro_module dotted)
  string(REPLACE "." "/" relpath "${dotted}")
  string(REPLACE "." "_" target "${dotted}")
  get_filename_component(leaf "${relpath}" NAME)
  get_filename_component(package_dir "${relpath}" DIRECTORY)

  set(single "${PROJECT_SOURCE_DIR}/src/${relpath}.cpp")
  set(folder "${PROJECT_SOURCE_DIR}/src/${relpath}")
  if(EXISTS "${single}")
    set(sources "${single}")
  elseif(IS_DIRECTORY "${folder}")
    file(GLOB sources CONFIGURE_DEPENDS "${folder}/*.cpp")
  else()
    message(FATAL_ERROR "zandoro_module(${dotted}): neither ${single} nor ${folder}/ exists")
  endif()

  pybind11_add_module(${target} MODULE NO_EXTRAS ${sources})
  target_link_libraries(${target} PRIVATE zdo_glue)
  target_precompile_headers(${target} REUSE_FROM zdo_glue)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${leaf}"
    LIBRARY_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/modules/${package_dir}")
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
      target_link_options(${target} PRIVATE -s)
    endif()
  endif()
  install(TARGETS ${target} LIBRARY DESTINATION "${package_dir}")
endfunction()
