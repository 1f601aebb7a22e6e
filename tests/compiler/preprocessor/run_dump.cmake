# Runs pp-dump on SCRIPT (from its folder) and compares its output with EXPECTED.
get_filename_component(dir ${SCRIPT} DIRECTORY)
get_filename_component(name ${SCRIPT} NAME)
execute_process(COMMAND ${PPDUMP} ${name} WORKING_DIRECTORY ${dir}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
file(READ ${EXPECTED} want)
if(NOT rc EQUAL 0 OR NOT out STREQUAL want)
  message(FATAL_ERROR "pp-dump ${name}: status ${rc}\n--- got ---\n${out}${err}\n--- want ---\n${want}")
endif()
