# SPDX-License-Identifier: GPL-3.0-or-later
# The layers the build is made of, checked on the sources themselves. Each
# layer may include only what lies below it:
#
#   core            (src/core)            no ui/ header, no Qt header
#   vocabulary      (src/core/vocabulary) nothing else of core/ either: the
#                                         records, tables and error kinds
#                                         stand on their own
#   command line    (src/cli)             no ui/ header, no Qt header
#   widget-free     (the tarnwick_ui_rules no Qt header, and none of the
#     window rules   library's files)      widget layer's ui/ headers
#
# Run in script mode:
#
#   cmake -DSOURCE_DIR=<checkout>/src "-DUI_RULES=ui/a.cpp;ui/b.cpp" -P check_layers.cmake
#       fails (listing every offending line) when a file breaks its layer's
#       rule; UI_RULES names the widget-free sources (their headers too)
#   cmake -DSELF_TEST_DIR=<scratch folder> -P check_layers.cmake
#       writes a small tree that breaks every rule and one that keeps them,
#       and fails unless the check tells them apart

# The include lines of `file`, stripped.
function(include_lines file out_var)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include")
  set(stripped "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    list(APPEND stripped "${line}")
  endforeach()
  set(${out_var} "${stripped}" PARENT_SCOPE)
endfunction()

set(QT_INCLUDE "#[ \t]*include[ \t]*<Q[A-Za-z0-9_]*[>/]")
set(UI_INCLUDE "#[ \t]*include[ \t]*[<\"](\\.\\./)*ui/")
set(CORE_INCLUDE "#[ \t]*include[ \t]*[<\"](\\.\\./)*core/")
set(VOCABULARY_INCLUDE "#[ \t]*include[ \t]*[<\"](\\.\\./)*core/vocabulary/")
# The widget layer's own headers; the widget-free rules may include the other
# ui/ headers (each other's).
set(WIDGET_INCLUDE
  "#[ \t]*include[ \t]*[<\"](\\.\\./)*ui/(main_window|[a-z_]*_panel|dialogs|state_value)\\.h")

# Appends "<shown>: <line>" to `breaks_var` for every include line of `file`
# that matches `forbidden` and not `allowed` (empty: nothing is allowed).
function(check_file file shown forbidden allowed breaks_var)
  include_lines("${file}" lines)
  set(breaks "${${breaks_var}}")
  foreach(line IN LISTS lines)
    if(line MATCHES "${forbidden}")
      if(allowed STREQUAL "" OR NOT line MATCHES "${allowed}")
        list(APPEND breaks "${shown}: ${line}")
      endif()
    endif()
  endforeach()
  set(${breaks_var} "${breaks}" PARENT_SCOPE)
endfunction()

function(sources_below dir out_var)
  file(GLOB_RECURSE files LIST_DIRECTORIES false
    "${dir}/*.h" "${dir}/*.hpp" "${dir}/*.cpp" "${dir}/*.inc")
  set(${out_var} "${files}" PARENT_SCOPE)
endfunction()

# Sets `out_var` to the offending "file: line" entries of the tree below
# `src` (with `ui_rules` its widget-free sources, relative to `src`), and
# `count_var` to the number of files looked at.
function(find_layer_breaks src ui_rules out_var count_var)
  set(breaks "")
  set(count 0)

  sources_below("${src}/core" core_files)
  foreach(file IN LISTS core_files)
    file(RELATIVE_PATH shown "${src}" "${file}")
    check_file("${file}" "${shown}" "${UI_INCLUDE}" "" breaks)
    check_file("${file}" "${shown}" "${QT_INCLUDE}" "" breaks)
    if(shown MATCHES "^core/vocabulary/")
      check_file("${file}" "${shown}" "${CORE_INCLUDE}" "${VOCABULARY_INCLUDE}" breaks)
    endif()
    math(EXPR count "${count} + 1")
  endforeach()

  sources_below("${src}/cli" cli_files)
  foreach(file IN LISTS cli_files)
    file(RELATIVE_PATH shown "${src}" "${file}")
    check_file("${file}" "${shown}" "${UI_INCLUDE}" "" breaks)
    check_file("${file}" "${shown}" "${QT_INCLUDE}" "" breaks)
    math(EXPR count "${count} + 1")
  endforeach()

  # Each widget-free source and the header beside it.
  set(rule_files "")
  foreach(source IN LISTS ui_rules)
    string(REGEX REPLACE "\\.cpp$" ".h" header "${source}")
    foreach(candidate "${source}" "${header}")
      if(EXISTS "${src}/${candidate}")
        list(APPEND rule_files "${candidate}")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES rule_files)
  foreach(shown IN LISTS rule_files)
    check_file("${src}/${shown}" "${shown}" "${QT_INCLUDE}" "" breaks)
    check_file("${src}/${shown}" "${shown}" "${WIDGET_INCLUDE}" "" breaks)
    math(EXPR count "${count} + 1")
  endforeach()

  set(${out_var} "${breaks}" PARENT_SCOPE)
  set(${count_var} ${count} PARENT_SCOPE)
endfunction()

if(DEFINED SELF_TEST_DIR)
  set(bad "${SELF_TEST_DIR}/broken")
  set(good "${SELF_TEST_DIR}/kept")
  file(REMOVE_RECURSE "${SELF_TEST_DIR}")
  # One break of each rule, eight in all.
  file(WRITE "${bad}/core/settings/settings_file.cpp"
    "#include \"core/settings/settings_file.h\"\n#include \"ui/settings_model.h\"\n")
  file(WRITE "${bad}/core/imaging/reach.h" "#pragma once\n#  include \"../ui/dialogs.h\"\n")
  file(WRITE "${bad}/core/batch/worker.cpp" "#include <vector>\n#include <QThread>\n")
  file(WRITE "${bad}/core/vocabulary/models.h"
    "#pragma once\n#include \"core/vocabulary/enums.h\"\n#include \"core/platform/paths.h\"\n")
  file(WRITE "${bad}/cli/cli.cpp" "#include \"cli/cli.h\"\n#include \"ui/main_window.h\"\n")
  file(WRITE "${bad}/cli/json_output.cpp" "#include <QJsonDocument>\n")
  file(WRITE "${bad}/ui/preview_model.cpp"
    "#include \"ui/preview_model.h\"\n#include <QtWidgets/QWidget>\n")
  file(WRITE "${bad}/ui/file_list_model.h"
    "#pragma once\n#include \"ui/settings_model.h\"\n#include \"ui/file_list_panel.h\"\n")
  file(WRITE "${bad}/ui/main_window.cpp" "#include <QMainWindow>\n")  # widgets may
  file(WRITE "${bad}/core/platform/paths.cpp" "#include \"core/platform/paths.h\"\n")
  # A tree that keeps every rule, with lines that only look like breaks.
  file(WRITE "${good}/core/settings/settings_file.cpp"
    "#include \"core/settings/settings_file.h\"\n#include \"core/vocabulary/models.h\"\n"
    "// the ui/ folder is above us\n#include <queue>\n")
  file(WRITE "${good}/core/vocabulary/models.h"
    "#pragma once\n#include \"core/vocabulary/enums.h\"\n#include <filesystem>\n")
  file(WRITE "${good}/cli/cli.cpp" "#include \"cli/cli.h\"\n#include \"core/batch/worker.h\"\n")
  file(WRITE "${good}/ui/preview_model.cpp"
    "#include \"ui/preview_model.h\"\n#include \"ui/settings_model.h\"\n"
    "#include \"core/pipeline/conversion.h\"\n")
  file(WRITE "${good}/ui/main_window.cpp" "#include <QMainWindow>\n#include \"ui/dialogs.h\"\n")
  set(rules "ui/preview_model.cpp;ui/file_list_model.cpp")
  find_layer_breaks("${bad}" "${rules}" bad_breaks bad_count)
  find_layer_breaks("${good}" "${rules}" good_breaks good_count)
  file(REMOVE_RECURSE "${SELF_TEST_DIR}")
  list(LENGTH bad_breaks found)
  if(NOT found EQUAL 8)
    list(JOIN bad_breaks "\n  " shown)
    message(FATAL_ERROR "the layer check found ${found} of 8 breaks:\n  ${shown}")
  endif()
  if(good_breaks)
    message(FATAL_ERROR "the layer check flags a tree that keeps the rules: ${good_breaks}")
  endif()
  return()
endif()

if(NOT DEFINED SOURCE_DIR OR NOT DEFINED UI_RULES)
  message(FATAL_ERROR "check_layers.cmake needs -DSOURCE_DIR=<checkout>/src and -DUI_RULES=...")
endif()
find_layer_breaks("${SOURCE_DIR}" "${UI_RULES}" breaks count)
if(count LESS 20)
  message(FATAL_ERROR "only ${count} sources under ${SOURCE_DIR}: wrong SOURCE_DIR?")
endif()
if(breaks)
  list(JOIN breaks "\n  " shown)
  message(FATAL_ERROR "sources reach above their layer:\n  ${shown}")
endif()
message(STATUS "${count} sources, each within its layer")
