# Turns a folder of web assets into a C source holding a GResource bundle
# under the prefix /app/vocira/ui. Run at build time (cmake -P) because the
# interface's files are only known once its build has run.
#   -DASSETS_DIR=<folder> -DOUTPUT=<file.c> -DWORK_DIR=<scratch folder>
file(GLOB_RECURSE files RELATIVE "${ASSETS_DIR}" "${ASSETS_DIR}/*")
list(SORT files)
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/app/vocira/ui\">\n")
foreach(file IN LISTS files)
  string(REPLACE "&" "&amp;" escaped "${file}")
  string(REPLACE "<" "&lt;" escaped "${escaped}")
  string(APPEND xml "    <file>${escaped}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(WRITE "${WORK_DIR}/assets.gresource.xml.new" "${xml}")
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
execute_process(
  COMMAND "${GLIB_COMPILE_RESOURCES}" --generate-source --manual-register --c-name vocira_ui
          "--sourcedir=${ASSETS_DIR}" "--target=${WORK_DIR}/ui_assets.c.new"
          "${WORK_DIR}/assets.gresource.xml.new"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "glib-compile-resources failed for ${ASSETS_DIR}")
endif()
# Only a changed bundle touches the output, so an unchanged one relinks nothing.
file(COPY_FILE "${WORK_DIR}/ui_assets.c.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
