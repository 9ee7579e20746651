# The browser side: builds the JupyterLab extension of frontend/ into
# <build>/frontend/labextension and installs it as
# share/jupyter/labextensions/zandoro of the environment.
#
# The sources are copied into the build directory and built there, so the
# checkout stays clean and node_modules lives next to the build it serves:
#   1. npm ci      when node_modules is missing or package.json/package-lock.json changed;
#   2. tsc + the JupyterLab extension builder, when any front-end source changed.
# Each step leaves a stamp file; a build without front-end changes runs neither.
find_program(ZANDORO_NPM npm)
find_program(ZANDORO_NODE node)
if(NOT ZANDORO_NPM OR NOT ZANDORO_NODE)
  message(FATAL_ERROR
    "The JupyterLab extension needs Node.js and npm (node 20 or later). Install them, "
    "or build without the front end: -DZANDORO_BUILD_FRONTEND=OFF")
endif()

# The builder needs the package metadata of JupyterLab's core (which packages
# the application shares, in which versions): the package.json of the staging
# folder of the jupyterlab Python package. A copy in the build directory keeps
# the command line the same from one (isolated) build environment to the next.
execute_process(
  COMMAND "${Python_EXECUTABLE}" -c
    "import jupyterlab, os; print(os.path.join(os.path.dirname(jupyterlab.__file__), 'staging', 'package.json'))"
  OUTPUT_VARIABLE _zandoro_core_package
  OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE _zandoro_core_found
  ERROR_QUIET)
if(NOT _zandoro_core_found EQUAL 0 OR NOT EXISTS "${_zandoro_core_package}")
  message(FATAL_ERROR
    "Building the JupyterLab extension needs the Python package jupyterlab (>=4.2,<5) "
    "in the build environment (${Python_EXECUTABLE}).")
endif()

set(_fe_src "${PROJECT_SOURCE_DIR}/frontend")
set(_fe_work "${PROJECT_BINARY_DIR}/frontend")
set(_fe_core "${_fe_work}/core")
configure_file("${_zandoro_core_package}" "${_fe_core}/package.json" COPYONLY)

# plotly's figure widget module (the JavaScript every plotly FigureWidget runs in
# the browser, about 5 MB) ships with the extension as
# static/plotly-widget-<the first 16 hex digits of its SHA-256>.js, so that the
# analysis views' figures load it from the server once per page instead of each
# carrying it (zandoro.helper.figures). It is the bundle of the plotly in the
# build environment; a kernel whose plotly has another bundle finds no file of
# its bundle's name and asks for its own. The extension learns the file's name
# from plotly-widget.json (null without plotly), written next to package.json and
# inlined by the bundler, to load it ahead of the first figure (src/plotlywidget.ts).
# plotly's licence, with the licence notices the module carries for the code of
# others bundled into it (plotly.js and its dependencies), ships beside the copy
# (static/plotly-widget-<digest>.js.LICENSE.txt) and in the extension's third-party
# licence list (static/third-party-licenses.json), both from the licence file of
# plotly's distribution and the module's own notices (cmake/plotly_licence.py); a
# plotly whose licence cannot be found is not shipped.
execute_process(
  COMMAND "${Python_EXECUTABLE}" -c
    "import importlib.util, os; s = importlib.util.find_spec('plotly'); print(os.path.join(os.path.dirname(s.origin), 'package_data', 'widgetbundle.js') if s else '')"
  OUTPUT_VARIABLE _zandoro_plotly_widget
  OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET)
set(_zandoro_plotly_licence_script "${PROJECT_SOURCE_DIR}/cmake/plotly_licence.py")
set(_zandoro_plotly_licensed FALSE)
if(_zandoro_plotly_widget AND EXISTS "${_zandoro_plotly_widget}")
  execute_process(
    COMMAND "${Python_EXECUTABLE}" "${_zandoro_plotly_licence_script}" describe "${_fe_work}"
            "${_zandoro_plotly_widget}"
    RESULT_VARIABLE _zandoro_plotly_licence_found
    ERROR_VARIABLE _zandoro_plotly_licence_error
    ERROR_STRIP_TRAILING_WHITESPACE)
  if(_zandoro_plotly_licence_found EQUAL 0)
    set(_zandoro_plotly_licensed TRUE)
  else()
    message(WARNING
      "plotly's licence was not found (${_zandoro_plotly_licence_error}): the JupyterLab "
      "extension ships without plotly's figure widget, and the figures of the analysis "
      "views get plotly's module from the kernel (slower).")
  endif()
endif()
if(_zandoro_plotly_licensed)
  file(SHA256 "${_zandoro_plotly_widget}" _zandoro_plotly_widget_sha)
  string(SUBSTRING "${_zandoro_plotly_widget_sha}" 0 16 _zandoro_plotly_widget_sha)
  set(_zandoro_plotly_widget_file "plotly-widget-${_zandoro_plotly_widget_sha}.js")
  set(_zandoro_plotly_widget_json "\"static/${_zandoro_plotly_widget_file}\"")
else()
  set(_zandoro_plotly_widget_file "")
  set(_zandoro_plotly_widget_json "null")
  if(NOT _zandoro_plotly_widget OR NOT EXISTS "${_zandoro_plotly_widget}")
    message(WARNING
      "plotly is not installed in the build environment (${Python_EXECUTABLE}): the "
      "JupyterLab extension ships without plotly's figure widget, and the figures of "
      "the analysis views get plotly's module from the kernel (slower). Install plotly "
      "and build again.")
  endif()
  # No licence entry to add to the extension's list.
  file(CONFIGURE OUTPUT "${_fe_work}/plotly-licence.json" CONTENT "{}\n")
endif()
# Written only when it changes, so that an unchanged build stays a no-op.
file(CONFIGURE OUTPUT "${_fe_work}/plotly-widget.json"
     CONTENT "{ \"file\": ${_zandoro_plotly_widget_json} }\n")

set(_fe_npm_stamp "${_fe_work}/npm-ci.stamp")
add_custom_command(
  OUTPUT "${_fe_npm_stamp}"
  COMMAND "${CMAKE_COMMAND}" -E copy_if_different
          "${_fe_src}/package.json" "${_fe_src}/package-lock.json" "${_fe_work}/"
  COMMAND "${ZANDORO_NPM}" ci --no-audit --no-fund --loglevel=error
  COMMAND "${CMAKE_COMMAND}" -E touch "${_fe_npm_stamp}"
  DEPENDS "${_fe_src}/package.json" "${_fe_src}/package-lock.json"
  WORKING_DIRECTORY "${_fe_work}"
  COMMENT "Installing the npm packages of the front end (npm ci)"
  USES_TERMINAL
  VERBATIM)

file(GLOB_RECURSE _fe_sources CONFIGURE_DEPENDS
  "${_fe_src}/src/*" "${_fe_src}/style/*")
set(_fe_build_stamp "${_fe_work}/labextension.stamp")
add_custom_command(
  OUTPUT "${_fe_build_stamp}"
  COMMAND "${CMAKE_COMMAND}" -E rm -rf src style lib labextension tsconfig.tsbuildinfo
  COMMAND "${CMAKE_COMMAND}" -E copy_directory "${_fe_src}/src" src
  COMMAND "${CMAKE_COMMAND}" -E copy_directory "${_fe_src}/style" style
  COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${_fe_src}/tsconfig.json" .
  COMMAND "${ZANDORO_NODE}" node_modules/typescript/bin/tsc -b
  COMMAND "${ZANDORO_NODE}" node_modules/@jupyterlab/builder/lib/build-labextension.js
          --core-path "${_fe_core}" .
  COMMAND "${Python_EXECUTABLE}" "${_zandoro_plotly_licence_script}" add
          labextension/static/third-party-licenses.json "${_fe_work}/plotly-licence.json"
  COMMAND "${CMAKE_COMMAND}" -E touch "${_fe_build_stamp}"
  DEPENDS "${_fe_npm_stamp}" ${_fe_sources}
          "${_fe_src}/tsconfig.json" "${_fe_core}/package.json" "${_fe_work}/plotly-widget.json"
          "${_fe_work}/plotly-licence.json" "${_zandoro_plotly_licence_script}"
  WORKING_DIRECTORY "${_fe_work}"
  COMMENT "Building the JupyterLab extension zandoro"
  USES_TERMINAL
  VERBATIM)
add_custom_target(zandoro_frontend ALL DEPENDS "${_fe_build_stamp}")

if(DEFINED SKBUILD_DATA_DIR)
  set(_fe_dest "${SKBUILD_DATA_DIR}/share/jupyter/labextensions/zandoro")
else()
  set(_fe_dest "share/jupyter/labextensions/zandoro")
endif()
install(DIRECTORY "${_fe_work}/labextension/" DESTINATION "${_fe_dest}")
install(FILES "${_fe_src}/install.json" DESTINATION "${_fe_dest}")

if(_zandoro_plotly_widget_file)
  install(FILES "${_zandoro_plotly_widget}" DESTINATION "${_fe_dest}/static"
          RENAME "${_zandoro_plotly_widget_file}")
  install(FILES "${_fe_work}/plotly-LICENSE.txt" DESTINATION "${_fe_dest}/static"
          RENAME "${_zandoro_plotly_widget_file}.LICENSE.txt")
endif()
