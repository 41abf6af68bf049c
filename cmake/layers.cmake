# How the folders of the tree become targets, and how a target reaches the
# headers of another.
#
# Every folder is one target. Its headers are included as "folder/name.h"
# through an include directory in the build tree that holds a single link,
# named after the folder, to that folder. A target therefore sees the folders
# of the targets it links and nothing else: an include of any other folder
# fails to compile. scripts/check-layering holds the folder graph itself.
include_guard(GLOBAL)

# torvia_folder_headers(TARGET FOLDER): TARGET's headers are FOLDER's, reached
# as "FOLDER/...". FOLDER is relative to the source root and may be nested
# ("bench/frame").
function(torvia_folder_headers target folder)
  get_target_property(_type ${target} TYPE)
  set(_scope PUBLIC)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    set(_scope INTERFACE)
  endif()
  string(MAKE_C_IDENTIFIER "${folder}" _id)
  set(_dir ${PROJECT_BINARY_DIR}/include/${_id})
  set(_link ${_dir}/${folder})
  if(NOT IS_SYMLINK ${_link})
    get_filename_component(_parent ${_link} DIRECTORY)
    file(MAKE_DIRECTORY ${_parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${_link} SYMBOLIC)
  endif()
  target_include_directories(${target} ${_scope} ${_dir})
endfunction()

# torvia_pixel_library(NAME [PUBLIC libs...] [PRIVATE libs...]): the folder of
# the calling CMakeLists.txt as the static library NAME, and its twin
# NAME_faults, the same code built with allocation fault injection
# (base/buffer.h) over the twins of its dependencies, for the out-of-memory
# tests only. A dependency without a twin (hostapi, the model) is shared.
function(torvia_pixel_library name)
  cmake_parse_arguments(L "" "" "PUBLIC;PRIVATE" ${ARGN})
  file(RELATIVE_PATH _folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(_variant "" "_faults")
    set(_t ${name}${_variant})
    add_library(${_t} STATIC ${_sources})
    torvia_folder_headers(${_t} ${_folder})
    foreach(_scope PUBLIC PRIVATE)
      foreach(_dep IN LISTS L_${_scope})
        if(_variant AND TARGET ${_dep}_faults)
          target_link_libraries(${_t} ${_scope} ${_dep}_faults)
        else()
          target_link_libraries(${_t} ${_scope} ${_dep})
        endif()
      endforeach()
    endforeach()
  endforeach()
  target_compile_definitions(${name}_faults PUBLIC VELORA_ALLOCATION_FAULTS)
endfunction()
