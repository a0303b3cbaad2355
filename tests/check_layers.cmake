# The layers the build is made of, checked on the sources themselves: nothing
# under src/core includes a ui/ header or a Qt header. Run in script mode:
#
#   cmake -DSOURCE_DIR=<checkout>/src -P check_layers.cmake
#       fails (listing every offending line) when a core file breaks the rule
#   cmake -DSELF_TEST_DIR=<scratch folder> -P check_layers.cmake
#       writes a small tree that breaks the rule and one that keeps it, and
#       fails unless the check tells them apart

# Sets `out_var` to the offending "file:line: text" entries below `core_dir`;
# `count_var` to the number of files looked at.
function(find_layer_breaks core_dir out_var count_var)
  file(GLOB_RECURSE files LIST_DIRECTORIES false
    "${core_dir}/*.h" "${core_dir}/*.hpp" "${core_dir}/*.cpp" "${core_dir}/*.inc")
  list(LENGTH files count)
  set(breaks "")
  foreach(file IN LISTS files)
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS lines)
      # "ui/..." (also reached as "../ui/..."), and Qt's <QWidget>, <QtCore/...>.
      if(line MATCHES "#[ \t]*include[ \t]*[<\"](\\.\\./)*ui/"
         OR line MATCHES "#[ \t]*include[ \t]*<Q[A-Za-z0-9_]*[>/]")
        file(RELATIVE_PATH shown "${core_dir}" "${file}")
        string(STRIP "${line}" line)
        list(APPEND breaks "core/${shown}: ${line}")
      endif()
    endforeach()
  endforeach()
  set(${out_var} "${breaks}" PARENT_SCOPE)
  set(${count_var} ${count} PARENT_SCOPE)
endfunction()

if(DEFINED SELF_TEST_DIR)
  set(bad "${SELF_TEST_DIR}/broken/core")
  set(good "${SELF_TEST_DIR}/kept/core")
  file(REMOVE_RECURSE "${SELF_TEST_DIR}")
  file(WRITE "${bad}/settings.cpp" "#include \"core/settings.h\"\n#include \"ui/settings_model.h\"\n")
  file(WRITE "${bad}/imaging/reach.h" "#pragma once\n#  include \"../ui/dialogs.h\"\n")
  file(WRITE "${bad}/worker.cpp" "#include <vector>\n#include <QThread>\n")
  file(WRITE "${bad}/fine.cpp" "#include \"core/paths.h\"\n")
  file(WRITE "${good}/settings.cpp"
    "#include \"core/settings.h\"\n#include \"app_defaults.h\"\n// the ui/ folder is above us\n"
    "#include <queue>\n")
  find_layer_breaks("${bad}" bad_breaks bad_count)
  find_layer_breaks("${good}" good_breaks good_count)
  file(REMOVE_RECURSE "${SELF_TEST_DIR}")
  list(LENGTH bad_breaks found)
  if(NOT found EQUAL 3)
    message(FATAL_ERROR "the layer check found ${found} of 3 breaks: ${bad_breaks}")
  endif()
  if(good_breaks)
    message(FATAL_ERROR "the layer check flags a tree that keeps the rule: ${good_breaks}")
  endif()
  return()
endif()

if(NOT DEFINED SOURCE_DIR)
  message(FATAL_ERROR "check_layers.cmake needs -DSOURCE_DIR=<checkout>/src")
endif()
find_layer_breaks("${SOURCE_DIR}/core" breaks count)
if(count EQUAL 0)
  message(FATAL_ERROR "no sources under ${SOURCE_DIR}/core: wrong SOURCE_DIR?")
endif()
if(breaks)
  list(JOIN breaks "\n  " shown)
  message(FATAL_ERROR "src/core must not include ui/ or Qt headers:\n  ${shown}")
endif()
message(STATUS "${count} core sources, none reaching above the core")
