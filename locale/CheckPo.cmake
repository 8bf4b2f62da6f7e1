# Fails when a text of the program has no translation (missing, empty or
# fuzzy) in a catalogue.
# cmake -DSOURCE_DIR=... -DXGETTEXT=... -DMSGCMP=... -DWORK_DIR=... -DLANGUAGES=de -P CheckPo.cmake
include(${CMAKE_CURRENT_LIST_DIR}/ExtractMessages.cmake)

set(pot ${WORK_DIR}/current.pot)
qv_extract_messages(${SOURCE_DIR} ${pot})
foreach(lang IN LISTS LANGUAGES)
  execute_process(
    COMMAND ${MSGCMP} ${SOURCE_DIR}/locale/${lang}.po ${pot}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${lang}.po lacks translations of the texts above; "
                        "run the update-po target and translate them")
  endif()
endforeach()
