# The front end compiled into the program: web/ is bundled at build time (esbuild, from the packages that
# web/package-lock.json pins) into one C++ source that holds every asset (see WebAssets.h).
#
# Everything npm installs goes into the build folder (${CMAKE_BINARY_DIR}/web/npm), never into web/: the
# source tree stays as checked out, and each build folder (default, release, asan) has its own install.
# `npm ci` runs again only when the lock or package.json changed (a stamp file says when it last ran).
find_program(AMBREVO_NODE node)
find_program(AMBREVO_NPM npm)
if(NOT AMBREVO_NODE OR NOT AMBREVO_NPM)
  message(FATAL_ERROR "The web dashboard's front end is built with Node.js and npm, and `node` or `npm` "
                      "was not found. Install them with scripts/setup.sh (Debian's nodejs and npm).")
endif()

set(AMBREVO_WEB_NPM_DIR ${CMAKE_BINARY_DIR}/web/npm)
set(AMBREVO_WEB_NODE_MODULES ${AMBREVO_WEB_NPM_DIR}/node_modules)
set(AMBREVO_WEB_ASSETS_CPP ${CMAKE_BINARY_DIR}/web/WebAssets.cpp)
set(_web_npm_stamp ${AMBREVO_WEB_NPM_DIR}/npm-ci.stamp)
# npm ci runs inside the folder it installs into.
file(MAKE_DIRECTORY ${AMBREVO_WEB_NPM_DIR})

# --ignore-scripts: nothing the packages ship runs at install time (esbuild's own check of its binary is
# not needed: the binary comes as a locked optional package).
add_custom_command(
  OUTPUT ${_web_npm_stamp}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PROJECT_SOURCE_DIR}/web/package.json
          ${PROJECT_SOURCE_DIR}/web/package-lock.json ${AMBREVO_WEB_NPM_DIR}
  COMMAND ${AMBREVO_NPM} ci --no-audit --no-fund --ignore-scripts --loglevel=error
  COMMAND ${CMAKE_COMMAND} -E touch ${_web_npm_stamp}
  DEPENDS ${PROJECT_SOURCE_DIR}/web/package.json ${PROJECT_SOURCE_DIR}/web/package-lock.json
  WORKING_DIRECTORY ${AMBREVO_WEB_NPM_DIR}
  COMMENT "Installing the web front end's locked npm packages into ${AMBREVO_WEB_NPM_DIR}"
  VERBATIM)

file(GLOB_RECURSE _web_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/web/src/*)
add_custom_command(
  OUTPUT ${AMBREVO_WEB_ASSETS_CPP}
  COMMAND ${AMBREVO_NODE} ${PROJECT_SOURCE_DIR}/web/build.mjs --modules ${AMBREVO_WEB_NODE_MODULES}
          --out ${AMBREVO_WEB_ASSETS_CPP} --dist ${CMAKE_BINARY_DIR}/web/dist
  DEPENDS ${PROJECT_SOURCE_DIR}/web/build.mjs ${_web_sources} ${_web_npm_stamp}
  COMMENT "Bundling the web front end into ${AMBREVO_WEB_ASSETS_CPP}"
  VERBATIM)

# The installed packages for anything else that runs Node.js at test time (the browser tests).
add_custom_target(web_npm DEPENDS ${_web_npm_stamp})
