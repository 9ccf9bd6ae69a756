# Carries the web client's built files inside the executables. The generator runs at every build
# and rewrites its outputs only when a file was added, removed or changed.
set(WEBUI_GEN_DIR ${CMAKE_BINARY_DIR}/webui)
set(WEBUI_SOURCE_DIR ${CMAKE_SOURCE_DIR}/web/dist CACHE PATH "Folder of the built web client")
set(WEBUI_FALLBACK_DIR ${CMAKE_SOURCE_DIR}/web/placeholder)
add_custom_target(dorvex_webui_gen
  COMMAND ${CMAKE_COMMAND} -DSRC=${WEBUI_SOURCE_DIR} -DFALLBACK=${WEBUI_FALLBACK_DIR}
          -DOUT=${WEBUI_GEN_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/GenerateWebFiles.cmake
  BYPRODUCTS ${WEBUI_GEN_DIR}/webui_files.S ${WEBUI_GEN_DIR}/webui_table.cpp
  COMMENT "Embedding the web client")
add_library(dorvex_webui STATIC ${WEBUI_GEN_DIR}/webui_files.S ${WEBUI_GEN_DIR}/webui_table.cpp)
add_dependencies(dorvex_webui dorvex_webui_gen)
target_include_directories(dorvex_webui PRIVATE ${CMAKE_SOURCE_DIR}/src)
