# patcher_layer_includes(TARGET FOLDER...): TARGET's sources, and those of the
# targets that link it, find the project's headers in the FOLDERs only (paths
# from the project root, as everywhere: "install/commit.h"). Their include
# root is a folder in the build tree with one link per FOLDER in place of the
# project root, so an include of any other folder of the project fails to
# compile. The engine's libraries use it to stay below the user interface:
# ui/ includes them, never the other way round.
function(patcher_layer_includes target)
  set(root ${CMAKE_BINARY_DIR}/layers/${target})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  foreach(folder ${ARGN})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endforeach()
  set_target_properties(${target} PROPERTIES INCLUDE_DIRECTORIES ${root}
                                             INTERFACE_INCLUDE_DIRECTORIES ${root})
endfunction()
