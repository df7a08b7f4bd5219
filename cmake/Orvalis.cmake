# Shared build settings and the helpers that keep every folder a one-line change.

add_library(orvalis_warnings INTERFACE)
target_compile_options(orvalis_warnings INTERFACE -Wall -Wextra -Wpedantic)

# orvalis_library(<folder> [DEPS ...]): the *.cpp of the folder and its subfolders become library
# orvalis_<folder>; a subfolder is included by its path ("app/shell/Main.h").
function(orvalis_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
  file(GLOB_RECURSE hdrs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.h)
  file(GLOB_RECURSE qrcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.qrc)
  set(deps)
  foreach(d IN LISTS ARG_DEPS)
    if(d MATCHES "::")
      list(APPEND deps ${d})
    else()
      list(APPEND deps orvalis_${d})
    endif()
  endforeach()
  if(srcs)
    add_library(orvalis_${folder} STATIC ${srcs} ${hdrs} ${qrcs})
    target_include_directories(orvalis_${folder} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(orvalis_${folder} PUBLIC ${deps} PRIVATE orvalis_warnings)
    target_compile_definitions(orvalis_${folder} PUBLIC
      ORVALIS_VERSION="${PROJECT_VERSION}"
      ORVALIS_AUTHOR_NAME="${ORVALIS_AUTHOR_NAME}"
      ORVALIS_AUTHOR_EMAIL="${ORVALIS_AUTHOR_EMAIL}"
      ORVALIS_WEB_ADDRESS="${ORVALIS_WEB_ADDRESS}")
  else()
    add_library(orvalis_${folder} INTERFACE)
    target_include_directories(orvalis_${folder} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(orvalis_${folder} INTERFACE ${deps})
  endif()
endfunction()

# Line tables are all a sanitizer report needs to name file and line; full debug information of
# the test executables costs about a fifth of their compile time. scripts/test.sh turns this on
# in CI only, so a developer's debug build still shows a test's locals in the debugger.
option(ORVALIS_TEST_LINE_TABLES "Compile the tests with line tables only (-g1)" OFF)
function(orvalis_test_flags target)
  if(ORVALIS_TEST_LINE_TABLES)
    target_compile_options(${target} PRIVATE -g1)
  endif()
endfunction()

# orvalis_test(<folder> [QT] [DEPS ...]): tests/<folder>/*.cpp become test_<folder>, run by ctest.
# QT selects a main that creates a QApplication on the offscreen platform.
function(orvalis_test folder)
  cmake_parse_arguments(ARG "QT" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${folder}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${folder} ${srcs})
  set(deps)
  foreach(d IN LISTS ARG_DEPS)
    if(d MATCHES "::")
      list(APPEND deps ${d})
    else()
      list(APPEND deps orvalis_${d})
    endif()
  endforeach()
  if(ARG_QT)
    target_link_libraries(test_${folder} PRIVATE orvalis_testmain_qt)
  else()
    target_link_libraries(test_${folder} PRIVATE orvalis_testmain)
  endif()
  target_link_libraries(test_${folder} PRIVATE orvalis_testsupport ${deps} GTest::gtest GTest::gmock orvalis_warnings)
  target_compile_definitions(test_${folder} PRIVATE
    ORVALIS_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    ORVALIS_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  orvalis_test_flags(test_${folder})
  if(ARG_QT)
    orvalis_pch(test_${folder} REUSE orvalis_testmain_qt)
  else()
    orvalis_pch(test_${folder} REUSE orvalis_testsupport)
  endif()
  add_dependencies(test_all test_${folder})
  gtest_discover_tests(test_${folder} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endfunction()

# Precompiled headers: parsing the standard, Qt and GoogleTest headers is about a third of a
# file's compile time here. Off when a compiler launcher (ccache) is set, because ccache does not
# cache files built with a precompiled header, and a warm cache beats it.
if(CMAKE_CXX_COMPILER_LAUNCHER)
  set(orvalis_pch_default OFF)
else()
  set(orvalis_pch_default ON)
endif()
option(ORVALIS_PCH "Precompile the common system headers" ${orvalis_pch_default})

set(ORVALIS_PCH_STD <algorithm> <array> <cmath> <complex> <cstdint> <functional> <limits> <memory>
    <numbers> <optional> <random> <stdexcept> <string> <utility> <vector>)
set(ORVALIS_PCH_QTCORE <QByteArray> <QDir> <QFile> <QFileInfo> <QObject> <QString> <QStringList>
    <QTextStream> <QTimer>)
set(ORVALIS_PCH_QTWIDGETS <QAction> <QApplication> <QCheckBox> <QColor> <QDialog> <QFrame>
    <QHBoxLayout> <QImage> <QLabel> <QMenu> <QMouseEvent> <QPainter> <QPushButton> <QRadioButton>
    <QToolButton> <QVBoxLayout> <QWidget>)

# orvalis_pch(<target> HEADERS ... | REUSE <owner>): the target precompiles the headers, or uses
# those of <owner>, whose compile definitions must agree on every macro those headers test
# (e.g. Qt's QT_*_LIB). -Winvalid-pch says so when a header is parsed again instead.
function(orvalis_pch target)
  cmake_parse_arguments(ARG "" "REUSE" "HEADERS" ${ARGN})
  if(NOT ORVALIS_PCH OR NOT TARGET ${target})
    return()
  endif()
  if(ARG_REUSE)
    if(TARGET ${ARG_REUSE})
      target_precompile_headers(${target} REUSE_FROM ${ARG_REUSE})
    endif()
  else()
    target_precompile_headers(${target} PRIVATE ${ARG_HEADERS})
  endif()
  target_compile_options(${target} PRIVATE -Winvalid-pch)
endfunction()
