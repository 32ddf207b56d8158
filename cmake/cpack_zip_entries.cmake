# cpack_zip_entries.cmake -- run by cpack once it has made a .zip
# (CPACK_POST_BUILD_SCRIPTS): the .zip made anew with its entries sorted by
# name, and every entry's owner and group (the "ux" field that each entry
# carries, in its local header and in the central directory) set to 0.
# cpack takes the entries in the order the file system lists the staging
# folder, and the owner of each file, that is, whoever ran cpack; two
# builds of one commit would differ by those alone. The times are
# SOURCE_DATE_EPOCH (cmake/cpack_project.cmake), which `cmake -E tar`
# takes for every time it writes, as cpack does.

# The unsigned little-endian number of <size> bytes at byte <offset> of
# the .zip, read from its hexadecimal text.
function(zip_number variable offset size)
  set(digits "")
  math(EXPR last "${size} - 1")
  foreach(byte RANGE ${last})
    math(EXPR at "(${offset} + ${byte}) * 2")
    string(SUBSTRING "${zip_hex}" ${at} 2 pair)
    set(digits "${pair}${digits}")
  endforeach()
  math(EXPR value "0x${digits}")
  set(${variable} ${value} PARENT_SCOPE)
endfunction()

# The offsets of the owner fields in the extra blocks that start at byte
# <start> and take <length> bytes, appended to owner_fields.
function(zip_owner_fields start length)
  set(fields ${owner_fields})
  set(at ${start})
  math(EXPR end "${start} + ${length}")
  while(at LESS end)
    zip_number(id ${at} 2)
    math(EXPR size_at "${at} + 2")
    zip_number(size ${size_at} 2)
    if(id EQUAL 30837) # 0x7875, "ux": version 1, then the owner and group, 4 bytes each
      if(NOT size EQUAL 11)
        message(FATAL_ERROR "an owner field of ${size} bytes, not 11")
      endif()
      math(EXPR field "${at} + 4")
      list(APPEND fields ${field})
    endif()
    math(EXPR at "${at} + 4 + ${size}")
  endwhile()
  set(owner_fields ${fields} PARENT_SCOPE)
endfunction()

foreach(package ${CPACK_PACKAGE_FILES})
  if(NOT package MATCHES "\\.zip$")
    continue()
  endif()
  # The entries: every file of the staging folder, named from its parent
  # (the .zip's top folder is the staging folder's own name), sorted.
  get_filename_component(staging_parent ${CPACK_TEMPORARY_DIRECTORY} DIRECTORY)
  file(GLOB_RECURSE entries RELATIVE ${staging_parent} ${CPACK_TEMPORARY_DIRECTORY}/*)
  list(SORT entries)
  file(REMOVE ${package})
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${package} --format=zip -- ${entries}
    WORKING_DIRECTORY ${staging_parent} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${package} could not be made anew")
  endif()

  # The end of the central directory: its entries and where they start.
  file(READ ${package} zip_hex HEX)
  string(FIND "${zip_hex}" "504b0506" end_record REVERSE)
  math(EXPR odd "${end_record} % 2")
  if(end_record EQUAL -1 OR odd)
    message(FATAL_ERROR "${package}: no end of the central directory")
  endif()
  math(EXPR end_record "${end_record} / 2")
  math(EXPR count_at "${end_record} + 10")
  zip_number(count ${count_at} 2)
  math(EXPR directory_at "${end_record} + 16")
  zip_number(entry ${directory_at} 4)
  set(owner_fields "")
  foreach(index RANGE 1 ${count})
    zip_number(signature ${entry} 4)
    if(NOT signature EQUAL 33639248) # 0x02014b50
      message(FATAL_ERROR "${package}: no central directory entry at byte ${entry}")
    endif()
    foreach(field name:28 extra:30 comment:32)
      string(REPLACE ":" ";" field "${field}")
      list(GET field 0 name)
      list(GET field 1 offset)
      math(EXPR at "${entry} + ${offset}")
      zip_number(${name}_length ${at} 2)
    endforeach()
    math(EXPR at "${entry} + 42")
    zip_number(local ${at} 4)
    math(EXPR extra_at "${entry} + 46 + ${name_length}")
    zip_owner_fields(${extra_at} ${extra_length})

    zip_number(signature ${local} 4)
    if(NOT signature EQUAL 67324752) # 0x04034b50
      message(FATAL_ERROR "${package}: no local header at byte ${local}")
    endif()
    math(EXPR at "${local} + 26")
    zip_number(local_name_length ${at} 2)
    math(EXPR at "${local} + 28")
    zip_number(local_extra_length ${at} 2)
    math(EXPR extra_at "${local} + 30 + ${local_name_length}")
    zip_owner_fields(${extra_at} ${local_extra_length})

    math(EXPR entry "${entry} + 46 + ${name_length} + ${extra_length} + ${comment_length}")
  endforeach()
  math(EXPR expected "${count} * 2")
  list(LENGTH owner_fields found)
  if(NOT found EQUAL expected)
    message(FATAL_ERROR "${package}: ${found} owner fields for ${count} entries")
  endif()
  foreach(field ${owner_fields})
    execute_process(
      COMMAND sh -c "printf '\\001\\004\\000\\000\\000\\000\\004\\000\\000\\000\\000' | dd of=\"$1\" bs=1 seek=$2 count=11 conv=notrunc status=none"
        sh ${package} ${field}
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${package}: an owner field could not be set")
    endif()
  endforeach()
  list(LENGTH entries entry_count)
  message(STATUS "${package}: ${entry_count} entries sorted, their owners 0")
endforeach()
