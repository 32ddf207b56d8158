# cpack_cross_depends.cmake -- read by cpack in a cross build for Debian
# (cmake/aarch64-linux-gnu.cmake, cmake/arm-linux-gnueabihf.cmake): the
# .deb's Depends, computed from the cross-built binary by
# cmake/cross_depends.sh, since dpkg-shlibdeps finds no package of the
# target behind the cross compiler's libraries.
if(CPACK_GENERATOR STREQUAL "DEB")
  execute_process(
    COMMAND sh ${CPACK_QUOMBAX_SOURCE_DIR}/cmake/cross_depends.sh ${CPACK_QUOMBAX_CROSS_TRIPLET} ${CPACK_QUOMBAX_BINARY}
    OUTPUT_VARIABLE depends
    ERROR_VARIABLE errors
    RESULT_VARIABLE status
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0 OR depends STREQUAL "")
    message(FATAL_ERROR "The dependencies of ${CPACK_QUOMBAX_BINARY} could not be computed: ${errors}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")
endif()
