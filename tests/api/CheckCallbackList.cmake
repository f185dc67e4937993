# Fails unless the header's list of host callbacks is whole: inside one block kept from the
# formatter, every callback on a line of its own, the three with a fixed signature written out
# in full. A host developer reads the header and nothing else.
# Run as: cmake -DHEADER=<DriverApi.h> -P CheckCallbackList.cmake
# A CMake list takes ';' for a separator: in the header's lines and here it is written <sc>.
set(signatures
  "std::uint8_t dllCommonLibGetComPort()<sc>"
  "std::int32_t dllUiGetMsgString(const std::uint8_t *message, char *text)<sc>"
  "std::int32_t dllUiGetReadTimeoutMs()<sc>")
set(callbacks
  dllCommonLibGetComPort dllCommonLibWriteToStatusLog dllCommonLibWriteToMonitor
  dllUiGetMsgString dllUiGetReadTimeoutMs)

file(READ ${HEADER} text)
string(REPLACE ";" "<sc>" text "${text}")
string(REPLACE "\n" ";" lines "${text}")
set(inBlock FALSE)
set(blocks 0)
set(block)
foreach(line IN LISTS lines)
  if(line MATCHES "^// clang-format off$")
    set(inBlock TRUE)
    math(EXPR blocks "${blocks} + 1")
  elseif(line MATCHES "^// clang-format on$")
    set(inBlock FALSE)
  elseif(inBlock)
    list(APPEND block "${line}")
  endif()
endforeach()
if(NOT blocks EQUAL 1 OR inBlock)
  message(FATAL_ERROR "${HEADER}: expected one closed '// clang-format off' block, found ${blocks}")
endif()

set(problems)
foreach(callback IN LISTS callbacks)
  set(found 0)
  foreach(line IN LISTS block)
    if(line MATCHES "(^|[^A-Za-z])${callback}([^A-Za-z]|$)")
      math(EXPR found "${found} + 1")
    endif()
  endforeach()
  if(NOT found EQUAL 1)
    list(APPEND problems "${callback} is on ${found} lines of the list, not 1")
  endif()
endforeach()
foreach(signature IN LISTS signatures)
  set(whole FALSE)
  foreach(line IN LISTS block)
    string(FIND "${line}" "${signature}" at)
    # The signature, then what the callback is for, on the same line.
    if(NOT at EQUAL -1 AND line MATCHES "\\)<sc>  +[a-z]")
      set(whole TRUE)
    endif()
  endforeach()
  if(NOT whole)
    list(APPEND problems "no line holds '${signature}' followed by its use")
  endif()
endforeach()
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${HEADER}: the host callback list is broken:\n  ${text}")
endif()
