# The debug information of the packaged programs, as one archive beside the
# Debian packages: usr/lib/debug/.build-id/<xx>/<rest>.debug, where gdb looks
# for the file of a program by its build id (`sudo tar -C / -xf` it). The
# packages' programs are stripped copies of the same files and keep their
# build id.
#
# cmake -DPROGRAMS="a;b" -DOUT=archive.tar -DEPOCH=seconds -DWORK=dir -P debug_archive.cmake
#
# The same programs give the same archive: sorted names, one date (EPOCH),
# root as owner, no compression whose output depends on the machine (the
# debug sections are zlib-compressed inside the files, as Debian's are).
foreach(var PROGRAMS OUT EPOCH WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "debug_archive.cmake: ${var} is not given")
  endif()
endforeach()
find_program(READELF readelf REQUIRED)
find_program(OBJCOPY objcopy REQUIRED)
find_program(TAR tar REQUIRED)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
foreach(program ${PROGRAMS})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${READELF} -n ${program}
                  OUTPUT_VARIABLE notes RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
    message(FATAL_ERROR "debug_archive.cmake: ${program} has no build id")
  endif()
  set(dir ${WORK}/usr/lib/debug/.build-id/${CMAKE_MATCH_1})
  file(MAKE_DIRECTORY ${dir})
  execute_process(COMMAND ${OBJCOPY} --only-keep-debug --compress-debug-sections=zlib
                          ${program} ${dir}/${CMAKE_MATCH_2}.debug
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "debug_archive.cmake: objcopy failed on ${program}")
  endif()
  file(CHMOD ${dir}/${CMAKE_MATCH_2}.debug PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
execute_process(COMMAND ${TAR} --sort=name --mtime=@${EPOCH} --owner=0 --group=0 --numeric-owner
                        --mode=u+rwX,go+rX,go-w --format=gnu -cf ${OUT}.part usr
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "debug_archive.cmake: tar failed")
endif()
file(RENAME ${OUT}.part ${OUT})
file(REMOVE_RECURSE ${WORK})
