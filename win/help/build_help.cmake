# Compiles the help project in a copy of the sources and puts the compiled file and
# the loose topics (with the index that links them) beside the module. Run with -DCHMCMD= -DSOURCE= -DSTAGE= -DBIN=.
file(REMOVE_RECURSE ${STAGE})
file(COPY ${SOURCE}/ DESTINATION ${STAGE} PATTERN "*.cmake" EXCLUDE PATTERN "CMakeLists.txt" EXCLUDE)
execute_process(COMMAND ${CHMCMD} qxfilters.hhp WORKING_DIRECTORY ${STAGE}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT EXISTS ${STAGE}/qxfilters.chm)
  message(FATAL_ERROR "chmcmd failed:\n${output}")
endif()
file(GLOB topics ${STAGE}/Filters/*.htm)
file(MAKE_DIRECTORY ${BIN}/Filters)
file(COPY ${topics} ${STAGE}/Filters/help.css DESTINATION ${BIN}/Filters)
file(COPY ${STAGE}/qxfilters.chm ${STAGE}/index.htm DESTINATION ${BIN})
