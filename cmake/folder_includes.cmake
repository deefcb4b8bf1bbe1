# Each folder is a library of its own and sees only its own headers and those of the libraries
# it links: its include root holds a link to that one folder. So an include that crosses the
# layering (plans/ reaching into protocol/, ui/ into app/) fails to build. Shared by the project
# and the browser build of the core (web/core), whose own source folder is not the project's.
function(pk10_folder_includes target folder)
  set(root "${PROJECT_BINARY_DIR}/include-roots/${folder}")
  if(NOT EXISTS "${root}/${folder}")
    get_filename_component(parent "${root}/${folder}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    get_filename_component(source "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../${folder}" ABSOLUTE)
    file(CREATE_LINK "${source}" "${root}/${folder}" SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE "${root}")
  else()
    target_include_directories(${target} PUBLIC "${root}")
  endif()
endfunction()
