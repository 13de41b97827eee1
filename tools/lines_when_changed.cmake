# Runs the robot-lines builder only when something it reads has changed:
# its own program (the physics and the driver are linked into it), the game
# data archives and the track centre lines.  The key of the last build sits
# beside the archive; the builder's own output is never an input.
#
#   cmake -DBUILDER=... -DOUT=... -DDATA=... -DCENTRELINES=... -DSTAMP=... -P lines_when_changed.cmake
file(SHA256 "${BUILDER}" key)
file(GLOB inputs "${DATA}/*.saf" "${CENTRELINES}/*.centreline")
list(SORT inputs)
foreach(f ${inputs})
  if(NOT f STREQUAL OUT)
    file(SHA256 "${f}" h)
    string(SHA256 key "${key}${f}${h}")
  endif()
endforeach()
set(old "")
if(EXISTS "${OUT}" AND EXISTS "${OUT}.key")
  file(READ "${OUT}.key" old)
endif()
if(old STREQUAL key)
  message(STATUS "Robot lines unchanged")
else()
  execute_process(COMMAND "${BUILDER}" --out "${OUT}" --data "${DATA}" --centrelines "${CENTRELINES}"
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    file(REMOVE "${OUT}.key")
    message(FATAL_ERROR "korvax-lines failed (${rc})")
  endif()
  file(WRITE "${OUT}.key" "${key}")
endif()
file(TOUCH "${STAMP}")
