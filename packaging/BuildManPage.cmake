# cmake -DSCDOC=... -DINPUT=page.scd -DOUTPUT=page -P BuildManPage.cmake
# Writes OUTPUT (roff, kept for `man -l`) and OUTPUT.gz (installed).
#
# Run as a script rather than a shell pipeline so that a failing scdoc fails
# the build: `scdoc < in | gzip` would hide it behind gzip's status and
# install an empty page.
foreach(var SCDOC INPUT OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "BuildManPage.cmake needs -D${var}=...")
  endif()
endforeach()

execute_process(COMMAND ${SCDOC} INPUT_FILE ${INPUT} OUTPUT_FILE ${OUTPUT}.tmp
                ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.tmp)
  message(FATAL_ERROR "scdoc failed on ${INPUT}: ${errors}")
endif()
file(READ ${OUTPUT}.tmp page)
file(REMOVE ${OUTPUT}.tmp)

# scdoc puts its .nh before .TH, and groff's man macros turn hyphenation back
# on at .TH, so a name like local.BeaconScanner or json_type_vima_exit would be
# broken across lines with a hyphen and could not be copied. Turn it off again
# after .TH.
set(th_line "\n\\.TH [^\n]*\n")
string(REGEX REPLACE "(${th_line})" "\\1.nh\n" page "${page}")
if(NOT page MATCHES "${th_line}\\.nh\n")
  message(FATAL_ERROR "no .TH line in the page scdoc made from ${INPUT}")
endif()
file(WRITE ${OUTPUT} "${page}")

# -n leaves out the file name and time, so the same page gives the same bytes
# and the package does not change with the build time.
execute_process(COMMAND gzip -n -9 INPUT_FILE ${OUTPUT} OUTPUT_FILE ${OUTPUT}.gz.tmp RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.gz.tmp)
  message(FATAL_ERROR "gzip failed on ${OUTPUT}")
endif()
file(RENAME ${OUTPUT}.gz.tmp ${OUTPUT}.gz)
