# Refuses an include that crosses the layers the wrong way: upwards, across
# (imaging and output, cli and ui), or from a front end past the core. Run as
#   cmake -DROOT=<project> -P CheckLayers.cmake
#
# For each folder, the folders (or headers) its files may include from. A front
# end sees the core and the few platform headers whose types the job and its
# results carry; codecs, pixel operations and packers are the core's to call.

set(front_end_platform
  platform/AtomicWrite.h platform/Bitmap.h platform/Collation.h platform/FileError.h
  platform/FileLock.h platform/FileReading.h platform/FilterMatrix.h platform/Folders.h
  platform/PathIdentity.h platform/StagingFolder.h
  platform/WriteThrough.h
  platform/Picture.h platform/PictureError.h platform/TextRenderer.h
  platform/ShellIntegration.h platform/lang/)
set(folders platform/lang platform imaging output core cli ui tools/screenshots bench/startup)
set(allowed_platform/lang platform/lang/)
set(allowed_platform platform/)
set(allowed_imaging imaging/ platform/)
set(allowed_output output/ platform/)
set(allowed_core core/ imaging/ output/ platform/)
set(allowed_cli cli/ core/ ${front_end_platform})
set(allowed_ui ui/ core/ ${front_end_platform})
set(allowed_tools/screenshots ui/)
set(allowed_bench/startup ui/)

set(problems "")
foreach(folder IN LISTS folders)
  set(allowed ${allowed_${folder}})
  file(GLOB sources "${ROOT}/${folder}/*.cpp" "${ROOT}/${folder}/*.h")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"]*/[^\"]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE ".*\"([^\"]*)\".*" "\\1" header "${line}")
      set(ok FALSE)
      foreach(prefix IN LISTS allowed)
        string(FIND "${header}" "${prefix}" at)
        if(at EQUAL 0)
          set(ok TRUE)
        endif()
      endforeach()
      if(NOT ok)
        file(RELATIVE_PATH name "${ROOT}" "${source}")
        string(APPEND problems "  ${name} includes ${header}; ${folder} may include only: ${allowed}\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "Includes that cross the layers:\n${problems}")
endif()
