# find_package(PointlinkSession): the session library as Pointlink::session,
# with its include path and ACE, which it needs, found through ACE's
# pkg-config file as the library's own build finds it.
include(CMakeFindDependencyMacro)
find_dependency(PkgConfig)
if(NOT TARGET PkgConfig::ACE)
  pkg_check_modules(ACE QUIET IMPORTED_TARGET ACE)
  if(NOT TARGET PkgConfig::ACE)
    set(PointlinkSession_FOUND FALSE)
    set(PointlinkSession_NOT_FOUND_MESSAGE "ACE's pkg-config file (ACE.pc, Debian's libace-dev) was not found")
    return()
  endif()
endif()
include(${CMAKE_CURRENT_LIST_DIR}/PointlinkSessionTargets.cmake)
