# kzr_embed_version_block(<target> DESCRIPTION <text> COPYRIGHT <text>
#                         [COMMENTS <text>] [VERSION <x.y.z[.w]>] [DATE <yyyy-mm-dd>])
#
# Puts the version block that the about box reads into the ELF section ".kzrversion" of an
# executable target (layout in src/platform/VersionBlockFormat.h): FileDescription, FileVersion
# (VERSION, default the project's), Comments (the build date, a blank, then COMMENTS, default
# the system and compiler) and LegalCopyright. The generator runs on every build so that the
# date is that of the build; it rewrites its source only when a text or the date changes, so
# the executable is relinked only then.
function(kzr_embed_version_block target)
  cmake_parse_arguments(ARG "" "DESCRIPTION;COPYRIGHT;COMMENTS;VERSION;DATE" "" ${ARGN})
  if(NOT ARG_VERSION)
    set(ARG_VERSION ${PROJECT_VERSION})
  endif()
  if(NOT DEFINED ARG_COMMENTS)
    set(ARG_COMMENTS "${CMAKE_SYSTEM_NAME} ${CMAKE_SYSTEM_PROCESSOR}, ${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}")
  endif()
  if(NOT ARG_DESCRIPTION OR NOT ARG_COPYRIGHT)
    message(FATAL_ERROR "kzr_embed_version_block(${target}): DESCRIPTION and COPYRIGHT are required")
  endif()
  set(optional_args)
  if(NOT ARG_COMMENTS STREQUAL "")
    list(APPEND optional_args --comments "${ARG_COMMENTS}")
  endif()
  if(ARG_DATE)
    list(APPEND optional_args --date "${ARG_DATE}")
  endif()
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}_versionblock.cpp)
  add_custom_target(${target}_versionblock
    COMMAND kzr-versionblock --output ${source} --version "${ARG_VERSION}"
            --description "${ARG_DESCRIPTION}" --copyright "${ARG_COPYRIGHT}" ${optional_args}
    BYPRODUCTS ${source}
    COMMENT "Version block of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${source})
  add_dependencies(${target} ${target}_versionblock)
endfunction()
