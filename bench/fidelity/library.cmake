# The fidelity scenes, their ground truth and the renders through our host,
# as a library: the fidelity bench prints its table with it, and the inspect
# tests run small versions of the same scenes.
include_guard(GLOBAL)
add_library(torvia_fidelity STATIC
  ${CMAKE_CURRENT_LIST_DIR}/scene.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render.cpp)
torvia_folder_headers(torvia_fidelity bench)
find_package(Threads REQUIRED)
target_link_libraries(torvia_fidelity PUBLIC torvia_inspect torvia_minihost Threads::Threads)
