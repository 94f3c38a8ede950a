# Writes the show's timeline (src/show/timeline.h, where it is written once) out for the tests and
# scripts: timeline.py, timeline.sh and timeline.js in the folder given.
function(write_timeline folder)
  set(header ${PROJECT_SOURCE_DIR}/src/show/timeline.h)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
  file(READ ${header} text)
  string(REGEX MATCHALL "STRETCH\\([a-z_0-9]+, -?[0-9]+, [0-9]+, \"[^\"]*\"\\)" rows "${text}")
  string(REGEX MATCH "show_end_mark = ([0-9]+)" end_line "${text}")
  set(end_mark ${CMAKE_MATCH_1})
  set(python "") # one tuple a stretch
  set(names "") # shell arrays
  set(afters "")
  set(untils "")
  set(shows "")
  set(js "")
  foreach(row IN LISTS rows)
    if(NOT row MATCHES "STRETCH\\(([a-z_0-9]+), (-?[0-9]+), ([0-9]+), \"([^\"]*)\"\\)")
      message(FATAL_ERROR "timeline.h: cannot read the row: ${row}")
    endif()
    string(APPEND python "    (\"${CMAKE_MATCH_1}\", ${CMAKE_MATCH_2}, ${CMAKE_MATCH_3}, \"${CMAKE_MATCH_4}\"),\n")
    string(APPEND names " ${CMAKE_MATCH_1}")
    string(APPEND afters " ${CMAKE_MATCH_2}")
    string(APPEND untils " ${CMAKE_MATCH_3}")
    string(APPEND shows " \"${CMAKE_MATCH_4}\"")
    string(APPEND js "    { name: '${CMAKE_MATCH_1}', after: ${CMAKE_MATCH_2}, until: ${CMAKE_MATCH_3}, shows: '${CMAKE_MATCH_4}' },\n")
  endforeach()
  set(written "Written by the build from src/show/timeline.h")
  file(WRITE ${folder}/timeline.py "# ${written}: (name, after, until, shows) a stretch,\n"
       "# shown from position after + 1 to until; shows is a picture, or \"\" for the dot circles.\n"
       "STRETCHES = [\n${python}]\nEND_MARK = ${end_mark}\n")
  file(WRITE ${folder}/timeline.sh "# ${written}; one entry a stretch.\n"
       "stretch_names=(${names})\nstretch_after=(${afters})\nstretch_until=(${untils})\n"
       "stretch_shows=(${shows})\nshow_end_mark=${end_mark}\n")
  file(WRITE ${folder}/timeline.js "// ${written}.\nvar showTimeline = {\n  stretches: [\n${js}  ],\n"
       "  endMark: ${end_mark},\n};\nif (typeof module == 'object') module.exports = showTimeline;\n")
endfunction()
