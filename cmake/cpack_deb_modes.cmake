# cpack_deb_modes.cmake -- run by cpack once it has made a .deb
# (CPACK_POST_BUILD_SCRIPTS): the three members of the .deb's ar archive
# (debian-binary, control.tar.gz, data.tar.gz) get the mode dpkg-deb gives
# them, 0644. cpack copies each member's mode from its work file, which the
# umask of whoever runs cpack shaped, so that two builds of one commit
# would differ by their umasks alone. The mode is 8 characters at byte 40
# of each member's 60-byte header; dd writes them in place.
foreach(package ${CPACK_PACKAGE_FILES})
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE ${package} size)
  set(offset 8) # after "!<arch>\n"
  while(offset LESS size)
    file(READ ${package} header OFFSET ${offset} LIMIT 60)
    string(SUBSTRING "${header}" 58 2 magic)
    if(NOT magic STREQUAL "`\n")
      message(FATAL_ERROR "${package}: no ar member header at byte ${offset}")
    endif()
    string(SUBSTRING "${header}" 40 8 mode)
    if(NOT mode STREQUAL "100644  ")
      math(EXPR mode_offset "${offset} + 40")
      execute_process(COMMAND sh -c "printf '100644  ' | dd of=\"$1\" bs=1 seek=$2 count=8 conv=notrunc status=none"
        sh ${package} ${mode_offset} RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "${package}: the mode of a member could not be set")
      endif()
    endif()
    string(SUBSTRING "${header}" 48 10 member_size)
    string(STRIP "${member_size}" member_size)
    math(EXPR offset "${offset} + 60 + ${member_size} + ${member_size} % 2")
  endwhile()
  message(STATUS "${package}: its members 0644")
endforeach()
