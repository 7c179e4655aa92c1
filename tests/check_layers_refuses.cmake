# The include check refuses each kind of crossing and lets the allowed
# includes through. Run as: cmake -DCHECK=<CheckLayers.cmake> -DWORK=<dir> -P
set(cases
  "platform/a.cpp|core/JobSettings.h|refused"          # up a layer
  "imaging/a.cpp|output/Packing.h|refused"             # across
  "output/a.cpp|imaging/Effects.h|refused"
  "core/a.cpp|ui/MainWindow.h|refused"
  "cli/a.cpp|platform/JpegCodec.h|refused"             # a front end past the core
  "ui/a.cpp|imaging/Resample.h|refused"
  "ui/a.cpp|cli/CommandLine.h|refused"
  "core/a.cpp|imaging/Resample.h|allowed"
  "cli/a.cpp|core/BatchRun.h|allowed"
  "ui/a.cpp|platform/Bitmap.h|allowed"
  "ui/a.cpp|ui_MainWindow.h|allowed")                  # generated, no folder

foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 file)
  list(GET parts 1 header)
  list(GET parts 2 expected)
  file(REMOVE_RECURSE "${WORK}")
  file(WRITE "${WORK}/${file}" "#include \"${header}\"\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK} -P ${CHECK}
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE message)
  if(status EQUAL 0)
    set(outcome allowed)
  else()
    set(outcome refused)
  endif()
  if(NOT outcome STREQUAL expected)
    message(FATAL_ERROR "${file} including ${header}: ${outcome}, expected ${expected}\n${message}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
