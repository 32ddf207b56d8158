# warnings.cmake -- the warnings every file of quombax, its tests and its
# benchmarks is compiled with (QUOMBAX_WARNINGS), and QUOMBAX_WERROR, which
# makes them errors. Included by CMakeLists.txt and tests/windows/.
#
# Why these: the program moves sizes, offsets, counts and characters
# between the Windows interface's types (DWORD, WORD, LONG, SHORT) and the
# POSIX and C++ ones (size_t, off_t, ssize_t, int), on 32-bit and 64-bit
# targets, and writes numbers that must come out exactly: -Wconversion,
# -Wsign-conversion and -Wdouble-promotion flag every implicit narrowing,
# change of sign or silent widening of a float. -Wshadow flags a name that
# hides another (an easy slip in the long routines of the POSIX layer);
# -Wformat=2 checks every printf-style call, literal or not; -Wundef flags
# a misspelt feature macro in #if, on which the platform seam depends;
# -Wcast-qual flags a cast that drops const; -Wimplicit-fallthrough a case
# that runs into the next; the missing-declaration warnings flag a function
# meant to be file-local that is not, since the tests link the real parts
# together with their own; -Wnon-virtual-dtor and -Woverloaded-virtual the
# two classic slips of class hierarchies. Each compiler gets its own
# spelling where the two differ: clang's -Wshadow leaves out what GCC's
# covers (-Wshadow-all), and clang's -Wmissing-declarations is another
# warning (-Wmissing-prototypes is GCC's -Wmissing-declarations).
#
# Left out on purpose: -Wold-style-cast, -Wuseless-cast and
# -Wzero-as-null-pointer-constant, since the program is written against
# the Windows interface, whose own idioms (INVALID_HANDLE_VALUE, NULL
# handles, casts between HANDLE and integers) they would flag everywhere;
# -Wlogical-op, which flags `errno == EAGAIN || errno == EWOULDBLOCK`, the
# portable test where both are one value; and the warnings that depend on
# the optimiser (-Wnull-dereference), which differ from one build type to
# the next.
option(QUOMBAX_WERROR "Treat the compiler's warnings as errors (CI sets it; the environment variable QUOMBAX_WERROR=ON gives the default)" "$ENV{QUOMBAX_WERROR}")

set(QUOMBAX_WARNINGS
  -Wall -Wextra -Wpedantic
  -Wshadow -Wconversion -Wsign-conversion -Wdouble-promotion
  -Wformat=2 -Wundef -Wcast-qual -Wimplicit-fallthrough
  -Wnon-virtual-dtor -Woverloaded-virtual)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND QUOMBAX_WARNINGS -Wmissing-declarations -Wduplicated-cond -Wduplicated-branches)
elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  list(APPEND QUOMBAX_WARNINGS -Wshadow-all -Wmissing-prototypes -Wcomma)
endif()
if(QUOMBAX_WERROR)
  list(APPEND QUOMBAX_WARNINGS -Werror)
endif()

# quombax_third_party(<target>...): GoogleTest built from its sources keeps
# its own warning flags, not these.
function(quombax_third_party)
  foreach(target ${ARGN})
    get_target_property(options ${target} COMPILE_OPTIONS)
    if(options)
      list(REMOVE_ITEM options ${QUOMBAX_WARNINGS})
      set_target_properties(${target} PROPERTIES COMPILE_OPTIONS "${options}")
    endif()
  endforeach()
endfunction()
