# Configures, builds and runs the CMake consumer project in DIR (its program
# is called app) against the library installed in PREFIX. WHAT names the
# consumer in the failure messages; further arguments go to the configure step.
function(zefra_run_cmake_consumer dir prefix what)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${dir} -B ${dir}/build -G ${CMAKE_GENERATOR}
                          -DCMAKE_PREFIX_PATH=${prefix} ${ARGN}
                  OUTPUT_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configuring the ${what} failed")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${dir}/build RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "building the ${what} failed")
  endif()
  execute_process(COMMAND ${dir}/build/app RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the ${what} failed to run (${rc})")
  endif()
endfunction()
