# OpenImageIO through its CMake package, made safe to use on a machine without
# OpenCV's headers.
#
# Debian's OpenImageIO package was built with OpenCV support and its exported
# target names /usr/include/opencv4 among its interface include directories,
# although none of OpenImageIO's installed headers includes an OpenCV header.
# CMake refuses to generate a build that uses a target naming a missing
# directory, so on a clean machine every consumer fails. Installing
# libopencv-dev only to satisfy that path would pull in a few hundred
# megabytes the default build never reads, so instead the interface is
# trimmed to the directories that exist. Where OpenCV's headers are
# installed (scripts/setup bench), nothing changes.
include_guard(GLOBAL)
find_package(OpenImageIO CONFIG REQUIRED)
foreach(_oiio_target OpenImageIO::OpenImageIO OpenImageIO::OpenImageIO_Util)
  if(TARGET ${_oiio_target})
    foreach(_prop INTERFACE_INCLUDE_DIRECTORIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES)
      get_target_property(_dirs ${_oiio_target} ${_prop})
      if(_dirs)
        set(_kept "")
        foreach(_d IN LISTS _dirs)
          if(EXISTS "${_d}" OR _d MATCHES "^\\$<")
            list(APPEND _kept "${_d}")
          endif()
        endforeach()
        set_property(TARGET ${_oiio_target} PROPERTY ${_prop} "${_kept}")
      endif()
    endforeach()
  endif()
endforeach()
