# Paths of this checkout compiled into a few test files only.
#
# A definition that carries an absolute path makes each compile line that has
# it differ from one clone to the next, and a compiler cache shared between
# clones misses on all of them. So a path goes on the source files that name
# it, not on their targets: every other file compiles to the same command in
# any clone (with CCACHE_BASEDIR rewriting the include paths).
#
# zev_define_where_used(NAME VALUE TARGETS target...) adds NAME=VALUE to each
# source of the targets whose text mentions NAME. The sources are read when
# CMake configures: a file that starts using NAME needs a new configure
# (touching CMakeLists.txt does it) to get it.
function(zev_define_where_used name value)
  cmake_parse_arguments(ZD "" "" "TARGETS" ${ARGN})
  foreach(target IN LISTS ZD_TARGETS)
    if(NOT TARGET ${target})
      continue()
    endif()
    get_target_property(srcs ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    foreach(src IN LISTS srcs)
      if(NOT IS_ABSOLUTE "${src}")
        set(src "${dir}/${src}")
      endif()
      if(NOT EXISTS "${src}")
        continue()
      endif()
      file(STRINGS "${src}" uses REGEX "${name}" LIMIT_COUNT 1)
      if(uses)
        set_property(SOURCE "${src}" TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_DEFINITIONS
                     "${name}=\"${value}\"")
      endif()
    endforeach()
  endforeach()
endfunction()

# Every executable and static library made in DIRS (directories already
# added), into the variable OUT.
function(zev_targets_in out)
  set(all "")
  foreach(dir IN LISTS ARGN)
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "EXECUTABLE" OR type STREQUAL "STATIC_LIBRARY")
        list(APPEND all ${target})
      endif()
    endforeach()
  endforeach()
  set(${out} ${all} PARENT_SCOPE)
endfunction()
