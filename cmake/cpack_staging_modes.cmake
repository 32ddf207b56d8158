# cpack_staging_modes.cmake -- run by cpack once it has installed the files
# of a package into its staging folder, before it packs them
# (CPACK_PRE_BUILD_SCRIPTS): every folder gets the mode 0755, every file
# 0755 when its owner may run it, else 0644, as Debian's policy has them.
# The packages take the modes as they find them there, and the folders
# that the install makes on its way have the modes that the umask of
# whoever runs cpack leaves (CMake's mkdir, whatever its default
# permissions say); so two builds of one commit would differ by their
# umasks alone.
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(entry ${CPACK_TEMPORARY_INSTALL_DIRECTORY} ${entries})
  if(IS_SYMLINK ${entry})
    continue()
  endif()
  if(IS_DIRECTORY ${entry})
    set(executable TRUE)
  else()
    execute_process(COMMAND test -x ${entry} RESULT_VARIABLE not_executable)
    if(not_executable EQUAL 0)
      set(executable TRUE)
    else()
      set(executable FALSE)
    endif()
  endif()
  if(executable)
    file(CHMOD ${entry} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  else()
    file(CHMOD ${entry} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()
