# cpack_project.cmake -- read by cpack before it makes each package: the
# time stamps of the package's files and headers are SOURCE_DATE_EPOCH
# (cmake/source_date_epoch.cmake: the caller's, else the last commit's
# time), which cpack's DEB and ZIP generators take for every time they
# write, in the zone UTC: a .zip's entries carry their times in the local
# time of MS-DOS, which would follow the zone of whoever runs cpack; and in
# a cross build for Debian, the .deb's Depends
# (cmake/cpack_cross_depends.cmake).
include(${CPACK_QUOMBAX_SOURCE_DIR}/cmake/source_date_epoch.cmake)
quombax_source_date_epoch(epoch ${CPACK_QUOMBAX_SOURCE_DIR})
set(ENV{SOURCE_DATE_EPOCH} ${epoch})
set(ENV{TZ} UTC0)
message(STATUS "Time stamps of the package: ${epoch} (from ${epoch_FROM})")
if(CPACK_QUOMBAX_CROSS_TRIPLET)
  include(${CPACK_QUOMBAX_SOURCE_DIR}/cmake/cpack_cross_depends.cmake)
endif()
