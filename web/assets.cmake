# The front end compiled into the program: web/ is bundled at build time into one C++ source that
# holds every asset (see WebAssets.h). Placeholder until the bundle step lands: no assets.
set(AMBREVO_WEB_ASSETS_CPP ${CMAKE_BINARY_DIR}/web/WebAssets.cpp)
configure_file(${PROJECT_SOURCE_DIR}/web/WebAssetsNone.cpp.in ${AMBREVO_WEB_ASSETS_CPP} COPYONLY)
