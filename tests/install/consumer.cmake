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

# The compile and link flags that pkg-config gives for zefra from the library
# installed in PREFIX, as a list in OUT. The run-time path of the shared
# library is put into the environment, for the programs built with them.
function(zefra_pkg_config_flags prefix out)
  find_program(PKG_CONFIG pkg-config REQUIRED)
  file(GLOB pcdirs ${prefix}/lib*/pkgconfig ${prefix}/lib/*/pkgconfig)
  string(REPLACE ";" ":" pcpath "${pcdirs}")
  set(ENV{PKG_CONFIG_PATH} ${pcpath})
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs zefra
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know zefra")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  string(REGEX MATCH "-L[^ ;]+" libflag "${flags}")
  string(SUBSTRING "${libflag}" 2 -1 libdir)
  set(ENV{LD_LIBRARY_PATH} ${libdir})
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

# Compiles SOURCE with COMPILER and the options that follow WHAT, links it as
# PROGRAM and runs it; WHAT names it in the failure messages.
function(zefra_run_program compiler source program what)
  execute_process(COMMAND ${compiler} ${source} ${ARGN} -o ${program} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "building the ${what} failed")
  endif()
  execute_process(COMMAND ${program} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the ${what} failed to run (${rc})")
  endif()
endfunction()
