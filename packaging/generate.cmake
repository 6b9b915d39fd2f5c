# Runs the built vesk to write what is installed beside it: the completion
# scripts exactly as "vesk completion <shell>" prints them, and the manual
# pages of its command tree, compressed as Debian installs them.
#   cmake -DVESK=<binary> -DOUT=<dir> -P generate.cmake
# The pages show defaults (the platform address of --host, the path of the
# credentials file), so the environment of whoever builds must not leak into
# them: with HOME "~", the paths read as their defaults, ~/.config/vesk/...
foreach(var VESK_HOST VESK_TOKEN VESK_ORG VESK_APP VESK_CONFIG_DIR VESK_CACHE_DIR VESK_DEBUG
            XDG_CONFIG_HOME XDG_CACHE_HOME)
  unset(ENV{${var}})
endforeach()
set(ENV{HOME} "~")
set(ENV{LC_ALL} C)

file(REMOVE_RECURSE "${OUT}/man" "${OUT}/completions")
file(MAKE_DIRECTORY "${OUT}/completions")

foreach(pair IN ITEMS "bash=vesk" "zsh=_vesk" "fish=vesk.fish")
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 shell)
  list(GET pair 1 name)
  execute_process(COMMAND "${VESK}" completion ${shell}
                  OUTPUT_FILE "${OUT}/completions/${name}" ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "vesk completion ${shell} failed (${rc}): ${err}")
  endif()
endforeach()

execute_process(COMMAND "${VESK}" __manpages "${OUT}/man" ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "vesk __manpages failed (${rc}): ${err}")
endif()
file(GLOB pages "${OUT}/man/*.1")
if(NOT pages)
  message(FATAL_ERROR "vesk __manpages wrote no page into ${OUT}/man")
endif()
# -n: no name or time stamp in the archive, so a rebuild gives the same bytes.
execute_process(COMMAND gzip -9 -n -f ${pages} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip of the manual pages failed (${rc})")
endif()

execute_process(COMMAND gzip -9 -n -c "${CHANGELOG}" OUTPUT_FILE "${OUT}/changelog.gz" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip of the changelog failed (${rc})")
endif()
file(TOUCH "${OUT}/generated.stamp")
