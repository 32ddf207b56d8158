# source_date_epoch.cmake -- the time that the packages' time stamps take
# (SOURCE_DATE_EPOCH, https://reproducible-builds.org/specs/source-date-epoch/):
# the caller's SOURCE_DATE_EPOCH when set, else the time of the last
# commit (git log -1 --format=%ct), else, in sources without git (an
# unpacked archive), the date of doc/changelog's last entry, as Debian
# takes it from a package's changelog.
#
# quombax_source_date_epoch(<variable> <source dir>) sets <variable> to the
# seconds since 1970-01-01 00:00:00 UTC and <variable>_FROM to where they
# come from.

# The seconds of an RFC 2822 date as Debian changelogs write them,
# "Sat, 12 Dec 2026 19:31:36 +0000"; empty when the text is not one.
function(quombax_rfc2822_seconds variable text)
  set(${variable} "" PARENT_SCOPE)
  if(NOT text MATCHES "([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ([0-9][0-9]):([0-9][0-9]):([0-9][0-9]) ([-+])([0-9][0-9])([0-9][0-9])")
    return()
  endif()
  set(day ${CMAKE_MATCH_1})
  set(year ${CMAKE_MATCH_3})
  set(zone_sign ${CMAKE_MATCH_7})
  math(EXPR seconds_of_day "${CMAKE_MATCH_4} * 3600 + ${CMAKE_MATCH_5} * 60 + ${CMAKE_MATCH_6}")
  math(EXPR zone_seconds "${CMAKE_MATCH_8} * 3600 + ${CMAKE_MATCH_9} * 60")
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(FIND months ${CMAKE_MATCH_2} month)
  if(month EQUAL -1)
    return()
  endif()
  math(EXPR month "${month} + 1")
  # Days since 1970-01-01 of a Gregorian date: years counted from March,
  # so that the leap day ends a year.
  if(month LESS_EQUAL 2)
    math(EXPR year "${year} - 1")
    math(EXPR month "${month} + 9")
  else()
    math(EXPR month "${month} - 3")
  endif()
  math(EXPR era "${year} / 400")
  math(EXPR year_of_era "${year} - ${era} * 400")
  math(EXPR day_of_year "(153 * ${month} + 2) / 5 + ${day} - 1")
  math(EXPR day_of_era "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
  math(EXPR days "${era} * 146097 + ${day_of_era} - 719468")
  # The zone is the local time's offset from UTC.
  if(zone_sign STREQUAL "-")
    math(EXPR zone_seconds "-${zone_seconds}")
  endif()
  math(EXPR seconds "${days} * 86400 + ${seconds_of_day} - (${zone_seconds})")
  set(${variable} ${seconds} PARENT_SCOPE)
endfunction()

function(quombax_source_date_epoch variable source_dir)
  set(from "")
  if(DEFINED ENV{SOURCE_DATE_EPOCH} AND "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    set(seconds $ENV{SOURCE_DATE_EPOCH})
    set(from "SOURCE_DATE_EPOCH")
  endif()
  if(NOT from)
    find_program(QUOMBAX_GIT git)
    if(QUOMBAX_GIT AND EXISTS ${source_dir}/.git)
      execute_process(COMMAND ${QUOMBAX_GIT} log -1 --format=%ct
        WORKING_DIRECTORY ${source_dir}
        OUTPUT_VARIABLE seconds OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE status ERROR_QUIET)
      if(status EQUAL 0 AND seconds MATCHES "^[0-9]+$")
        set(from "the last commit")
      endif()
    endif()
  endif()
  if(NOT from AND EXISTS ${source_dir}/doc/changelog)
    file(STRINGS ${source_dir}/doc/changelog trailer REGEX "^ -- .*  " LIMIT_COUNT 1)
    quombax_rfc2822_seconds(seconds "${trailer}")
    if(seconds)
      set(from "the last entry of doc/changelog")
    endif()
  endif()
  if(NOT from)
    message(FATAL_ERROR "no time for the packages' time stamps: set SOURCE_DATE_EPOCH")
  endif()
  set(${variable} ${seconds} PARENT_SCOPE)
  set(${variable}_FROM ${from} PARENT_SCOPE)
endfunction()
