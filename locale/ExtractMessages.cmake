# Runs xgettext over the program's sources into a template. Shared by the
# update-po target and the completeness test, so both see the same texts.
function(qv_extract_messages source_dir pot)
  file(GLOB_RECURSE sources RELATIVE ${source_dir}
    ${source_dir}/src/*.cpp ${source_dir}/src/*.h)
  list(SORT sources)
  execute_process(
    COMMAND ${XGETTEXT}
      --from-code=UTF-8 --language=C++ --qt
      -k --keyword=Tr --keyword=TrN:1,2 --keyword=tr --keyword=QT_TR_NOOP
      --keyword=QT_TRANSLATE_NOOP:2 --keyword=translate:2
      "--package-name=QVMobil Configurator"
      --add-location=file --sort-by-file --force-po
      -o ${pot} ${sources}
    WORKING_DIRECTORY ${source_dir}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "xgettext failed (${rc})")
  endif()
endfunction()
