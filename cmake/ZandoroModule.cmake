# How the extension modules are found and built.
#
# The source tree tells the modules: under src/zandoro/ (and likewise under
# src/nivola/, the score library shipped beside zandoro),
#   a .cpp file in a package folder (one with __init__.py, or the package root)
#       is the module of its path: widgets/button.cpp is zandoro.widgets.button;
#   a folder without __init__.py that holds .cpp files is one module split over
#       several files: lumaro/corpus/*.cpp is zandoro.lumaro.corpus.
# A second module built from the same source is a .cpp file that includes the
# first one (the build gives every module its own ZDO_MODULE_NAME and
# ZDO_MODULE_DOTTED).
#
# Modules of zandoro use the glue (zdo/); modules of other packages are plain
# pybind11 modules that stand alone (no glue, no precompiled header).
#
# Compile flags: glue-heavy sources are optimised for size (-Os: faster to
# build, smaller, and no slower, since their time goes into the interpreter);
# sources named *_kernel.cpp hold numeric loops and get -O3.

set(ZANDORO_GLUE_OPT -Os)
set(ZANDORO_KERNEL_OPT -O3)

# zandoro_find_modules(<out> <root>): dotted names of the modules under the
# package folder <root>; the folder's name is the package's.
function(zandoro_find_modules out root)
  get_filename_component(_package "${root}" NAME)
  file(GLOB_RECURSE _sources RELATIVE "${root}" CONFIGURE_DEPENDS "${root}/*.cpp")
  set(_modules "")
  foreach(_src IN LISTS _sources)
    get_filename_component(_dir "${_src}" DIRECTORY)
    get_filename_component(_stem "${_src}" NAME_WE)
    if(_dir STREQUAL "" OR EXISTS "${root}/${_dir}/__init__.py")
      set(_path "${_dir}/${_stem}")
      if(_dir STREQUAL "")
        set(_path "${_stem}")
      endif()
    else()
      set(_path "${_dir}")
    endif()
    string(REPLACE "/" "." _dotted "${_package}.${_path}")
    list(APPEND _modules "${_dotted}")
  endforeach()
  list(REMOVE_DUPLICATES _modules)
  list(SORT _modules)
  set(${out} "${_modules}" PARENT_SCOPE)
endfunction()

# zandoro_module(<dotted.name>): builds the module from src/<dotted/name>.cpp or
# src/<dotted/name>/*.cpp and installs it where the interpreter finds it.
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

  string(REGEX MATCH "^zandoro\\." _glue "${dotted}")

  Python_add_library(${target} MODULE WITH_SOABI ${sources})
  if(_glue)
    target_link_libraries(${target} PRIVATE zdo_glue)
  else()
    target_link_libraries(${target} PRIVATE pybind11::headers)
  endif()
  target_compile_definitions(${target} PRIVATE ZDO_MODULE_NAME=${leaf} ZDO_MODULE_DOTTED="${dotted}")
  foreach(_src IN LISTS sources)
    if(_src MATCHES "_kernel\\.cpp$")
      set_source_files_properties("${_src}" TARGET_DIRECTORY ${target} PROPERTIES
        COMPILE_OPTIONS "${ZANDORO_KERNEL_OPT}" SKIP_PRECOMPILE_HEADERS ON)
    else()
      set_source_files_properties("${_src}" TARGET_DIRECTORY ${target} PROPERTIES
        COMPILE_OPTIONS "${ZANDORO_GLUE_OPT}")
    endif()
  endforeach()
  if(_glue)
    target_precompile_headers(${target} REUSE_FROM zdo_pch)
  endif()

  # The glue library sits in the package root: $ORIGIN, then ".." per level below it.
  string(REGEX MATCHALL "/" _levels "${package_dir}")
  set(_rpath "$ORIGIN")
  foreach(_l IN LISTS _levels)
    string(APPEND _rpath "/..")
  endforeach()
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${leaf}"
    PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/modules/${package_dir}"
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "${_rpath}")
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
      target_link_options(${target} PRIVATE -s)
    endif()
  endif()
  install(TARGETS ${target} LIBRARY DESTINATION "${package_dir}")
endfunction()
