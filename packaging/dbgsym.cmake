# Run by cpack after it made the packages: makes its -dbgsym packages what Debian's tools make.
# CPack (3.25) lists their files in md5sums by the staging folder's absolute paths and leaves
# out the documentation folder, which Debian links to the main package's (its copyright and
# changelog): the -dbgsym package depends on that one and comes from the same source.
foreach(package_file IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${package_file}" NAME)
  if(NOT name MATCHES "^(.+)-dbgsym_[^/]+\\.ddeb$")
    continue()
  endif()
  set(package "${CMAKE_MATCH_1}")
  set(root "${CPACK_TOPLEVEL_DIRECTORY}/dbgsym/${package}")
  file(REMOVE_RECURSE "${root}")
  file(MAKE_DIRECTORY "${CPACK_TOPLEVEL_DIRECTORY}/dbgsym")
  execute_process(COMMAND dpkg-deb --raw-extract "${package_file}" "${root}"
                  COMMAND_ERROR_IS_FATAL ANY)

  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${root}" "${root}/usr/*")
  list(SORT files)
  set(md5sums "")
  foreach(file IN LISTS files)
    # Data, not programs, as Debian ships them.
    file(CHMOD "${root}/${file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    file(MD5 "${root}/${file}" sum)
    string(APPEND md5sums "${sum}  ${file}\n")
  endforeach()
  file(WRITE "${root}/DEBIAN/md5sums" "${md5sums}")

  file(MAKE_DIRECTORY "${root}/usr/share/doc")
  file(CREATE_LINK "${package}" "${root}/usr/share/doc/${package}-dbgsym" SYMBOLIC)

  # gzip as CPack's own packages: xz takes three times as long on these sizes.
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip --build "${root}" "${package_file}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
endforeach()
