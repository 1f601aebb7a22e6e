# Runs one script through glimmerix and compares its exit status and output with the
# expected file: the first line is "exit N", the rest is the standard output from the
# "Compiling script..." line on, followed by the error output.
# A first script line "; args: A B ..." gives extra command-line arguments.
file(READ ${SCRIPT} source)
set(extra_args "")
string(REGEX MATCH "^; args: ([^\n]*)" args_line "${source}")
if(args_line)
  separate_arguments(extra_args UNIX_COMMAND "${CMAKE_MATCH_1}")
endif()
get_filename_component(script_dir ${SCRIPT} DIRECTORY)
get_filename_component(script_name ${SCRIPT} NAME)
execute_process(COMMAND ${GLIMMERIX} ${extra_args} ${script_name}
                WORKING_DIRECTORY ${script_dir}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc
                TIMEOUT 60)
string(FIND "${out}" "Compiling script..." at)
if(at LESS 0)
  message(FATAL_ERROR "no compile step in the output:\n${out}\n${err}")
endif()
string(SUBSTRING "${out}" ${at} -1 tail)
set(actual "exit ${rc}\n${tail}${err}")
file(READ ${EXPECTED} wanted)
if(NOT actual STREQUAL wanted)
  message(FATAL_ERROR "output differs\n--- expected\n${wanted}--- actual\n${actual}")
endif()
