# Configures, builds and runs the consumer project with the parent build's generator, make program
# and compiler. MODE=install first installs the built package into a scratch prefix;
# MODE=subdirectory adds the source tree with add_subdirectory.
# Arguments: MODE, BINARY_DIR (the project's build tree), SOURCE_DIR, WORK_DIR, SANITIZE (ON/OFF),
# GENERATOR, MAKE_PROGRAM, CXX_COMPILER, VERSION (the version the consumer must see).
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGV}")
  endif()
endfunction()

set(flags "")
if(SANITIZE)
  set(flags "-fsanitize=address,undefined")
endif()

set(mode_args "")
if(MODE STREQUAL "install")
  run(${CMAKE_COMMAND} --install "${BINARY_DIR}" --prefix "${WORK_DIR}/prefix")
  set(mode_args -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix)
else()
  # Hidden, to show that the library alone needs none of them.
  set(mode_args -DTV_SOURCE_DIR=${SOURCE_DIR} -DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE
                -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=TRUE -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=TRUE)
endif()

run(${CMAKE_COMMAND} -S "${CMAKE_CURRENT_LIST_DIR}" -B "${WORK_DIR}/build" -G "${GENERATOR}"
    "-DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
    "-DCMAKE_CXX_FLAGS=${flags}" "-DCMAKE_EXE_LINKER_FLAGS=${flags}"
    -DTV_CONSUME=${MODE} "-DTV_EXPECTED_VERSION=${VERSION}" ${mode_args})
run(${CMAKE_COMMAND} --build "${WORK_DIR}/build")
run("${WORK_DIR}/build/consumer" "${WORK_DIR}/report.json")
