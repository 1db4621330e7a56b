# install_program(TARGET DESTINATION PAGE SECTION [HOST_ONLY]): installs a
# program of the product and its man page (man/PAGE, in section SECTION).
#
# The install rules are sorted into components, so that each installation
# takes its part of one list:
#   programs     the controller's programs and pages: the target's bundle, the
#                virtual controller and the host package take these
#   host         HOST_ONLY programs, for the development machine (a tap relay
#                for the link test): the host package only, never the bundle
#   development  the session library, its headers, CMake package and
#                pkg-config file (session/CMakeLists.txt)
# A program of the component programs is also added to the target `programs`,
# which builds every one of them, so that none can be left out of the bundle.
function(install_program target destination page section)
  cmake_parse_arguments(PARSE_ARGV 4 arg "HOST_ONLY" "" "")
  if(arg_HOST_ONLY)
    set(component host)
  else()
    set(component programs)
    set_property(GLOBAL APPEND PROPERTY INSTALLED_PROGRAMS ${target})
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${destination} COMPONENT ${component})
  install(FILES ${PROJECT_SOURCE_DIR}/man/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
          COMPONENT ${component})
endfunction()
