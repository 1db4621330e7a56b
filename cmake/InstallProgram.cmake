# install_program(TARGET DESTINATION PAGE SECTION): installs a program of the
# product and its man page (man/PAGE, in section SECTION), and adds it to the
# target `programs`, which builds every installed program: the bundle and the
# virtual controller take their programs from it, so that no program that is
# installed can be left out of them.
function(install_program target destination page section)
  install(TARGETS ${target} RUNTIME DESTINATION ${destination})
  install(FILES ${PROJECT_SOURCE_DIR}/man/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  set_property(GLOBAL APPEND PROPERTY INSTALLED_PROGRAMS ${target})
endfunction()
