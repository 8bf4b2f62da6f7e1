# cmake -DSOURCE_DIR=... -DXGETTEXT=... -DMSGMERGE=... -DLANGUAGES=de -P UpdatePo.cmake
include(${CMAKE_CURRENT_LIST_DIR}/ExtractMessages.cmake)

set(pot ${SOURCE_DIR}/locale/qvmobil.pot)
qv_extract_messages(${SOURCE_DIR} ${pot})
foreach(lang IN LISTS LANGUAGES)
  execute_process(
    COMMAND ${MSGMERGE} --quiet --update --backup=none --previous
      --add-location=file --sort-by-file
      ${SOURCE_DIR}/locale/${lang}.po ${pot}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "msgmerge of ${lang}.po failed (${rc})")
  endif()
endforeach()
