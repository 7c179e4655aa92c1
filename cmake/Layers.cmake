# The program is built in layers, each a folder and a library:
#
#   platform  (raster, codecs, text, files; platform/lang: language files)
#   imaging   (pixel operations)      output (PDF, ZIP)
#   core      (the job, the pipeline, naming, the batch run)
#   cli, ui   (front ends; only ui knows Qt)
#
# Headers are included by their folder ("platform/Bitmap.h"). Each library
# publishes an include root that holds its own folder alone, so a target
# reaches only the headers of the layers it links: an include that runs
# back up a layer finds no file. What linking cannot show, a front end
# reaching past the core, CheckLayers.cmake refuses before anything compiles.

# Gives `target` the include root of `folder` (relative to the project).
function(brisklume_layer target folder)
  string(REPLACE "/" "-" root_name "${folder}")
  set(root "${PROJECT_BINARY_DIR}/layers/${root_name}")
  get_filename_component(link_parent "${root}/${folder}" DIRECTORY)
  file(MAKE_DIRECTORY "${link_parent}")
  file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${folder}" "${root}/${folder}" SYMBOLIC)
  target_include_directories(${target} PUBLIC "${root}")
  add_dependencies(${target} brisklume_layer_check)
endfunction()

# Runs the include rules over every source folder at each build.
add_custom_target(brisklume_layer_check
  COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake
  COMMENT "Checking the layers' includes"
  VERBATIM)
