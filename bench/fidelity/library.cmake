# The fidelity scenes, their ground truth and the renders through our host,
# as a library: the fidelity bench prints its table with it, and the inspect
# tests run small versions of the same scenes. It also reads a folder of
# Cycles renders as the truth (cycles.h).
include_guard(GLOBAL)
add_library(torvia_fidelity STATIC
  ${CMAKE_CURRENT_LIST_DIR}/cycles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scene.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render.cpp)
torvia_folder_headers(torvia_fidelity bench)
find_package(Threads REQUIRED)
target_link_libraries(torvia_fidelity PUBLIC torvia_inspect torvia_minihost torvia_imageio torvia_model Threads::Threads
                      PRIVATE nlohmann_json::nlohmann_json)
