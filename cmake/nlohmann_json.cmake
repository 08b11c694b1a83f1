# zev_nlohmann_json: nlohmann-json, the JSON reader of the tests
# (header-only, Debian's nlohmann-json3-dev). The tests read zevlink-cli's
# records with it, so the program's own writer is never checked against a
# reader of ours.
#
# The package's CMake config points at /usr/include. A cross-build must not
# search there (those are the build machine's headers, not mingw's), so it
# gets a directory of its own that holds nothing but the nlohmann folder.
if(TARGET zev_nlohmann_json)
  return()
endif()
if(CMAKE_CROSSCOMPILING)
  find_package(nlohmann_json 3 CONFIG NO_CMAKE_FIND_ROOT_PATH)
else()
  find_package(nlohmann_json 3 CONFIG)
endif()
if(NOT nlohmann_json_FOUND)
  message(FATAL_ERROR "the tests need nlohmann-json (Debian: apt-get install nlohmann-json3-dev)")
endif()

add_library(zev_nlohmann_json INTERFACE)
if(CMAKE_CROSSCOMPILING)
  get_target_property(zev_json_dirs nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
  find_path(zev_json_header_dir nlohmann/json.hpp PATHS ${zev_json_dirs} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT zev_json_header_dir)
    message(FATAL_ERROR "nlohmann/json.hpp is not in ${zev_json_dirs}")
  endif()
  set(zev_json_include ${CMAKE_BINARY_DIR}/nlohmann_json_include)
  file(MAKE_DIRECTORY ${zev_json_include})
  file(CREATE_LINK ${zev_json_header_dir}/nlohmann ${zev_json_include}/nlohmann SYMBOLIC COPY_ON_ERROR)
  target_include_directories(zev_nlohmann_json SYSTEM INTERFACE ${zev_json_include})
else()
  target_link_libraries(zev_nlohmann_json INTERFACE nlohmann_json::nlohmann_json)
endif()
