# Files compressed as Debian wants them (gzip -9n: the best compression, no
# name and time stamp, so that the bytes depend on the content alone).

# Makes <output> from <source> in the build, as target <target>.
function(qdl_gzip_file target source output)
  find_program(QDL_GZIP gzip REQUIRED)
  get_filename_component(name ${output} NAME_WLE)
  get_filename_component(folder ${output} DIRECTORY)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${folder}/${name}
    COMMAND ${QDL_GZIP} -9nf ${folder}/${name}
    DEPENDS ${source}
    COMMENT "Compressing ${name}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
endfunction()

# Installs a roff manual page compressed to share/man/man<section>; the
# section is the last character of the page's name (tool.1).
#   qdl_install_man_page(<target made for the compressed page> <page file>)
function(qdl_install_man_page target page)
  get_filename_component(page ${page} ABSOLUTE)
  get_filename_component(name ${page} NAME)
  string(REGEX MATCH "[0-9]$" section "${name}")
  if(NOT section)
    message(FATAL_ERROR "manual page ${page}: its name does not end in a section number")
  endif()
  qdl_gzip_file(${target} ${page} ${CMAKE_CURRENT_BINARY_DIR}/man/${name}.gz)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/${name}.gz DESTINATION share/man/man${section})
endfunction()
