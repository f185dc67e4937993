# Fails unless the library exports exactly the sixteen functions of the driver interface.
# Run as: cmake -DNM=<nm> -DLIBRARY=<path> -P CheckExports.cmake
set(expected
  _Z10dllDrvInitPP11HINSTANCE__
  _Z22dllDrvSetUserInterfacePP11HINSTANCE__
  dllDrvDataBytesToFloat
  dllDrvDataBytesToInt
  dllDrvDataBytesToShort
  dllDrvFloatToDataBytes
  dllDrvFree
  dllDrvGenericRead
  dllDrvGetBitrate
  dllDrvIntToDataBytes
  dllDrvIsBitrateSupported
  dllDrvRead
  dllDrvSendCmd
  dllDrvSetBitrate
  dllDrvShortToDataBytes
  dllDrvWrite)

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(exported)
foreach(line IN LISTS lines)
  # "<address> <type> <name>"; the name is the last field.
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] (.+)$")
    list(APPEND exported "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT exported)
list(SORT expected)

if(NOT exported STREQUAL expected)
  set(extra ${exported})
  list(REMOVE_ITEM extra ${expected})
  set(missing ${expected})
  list(REMOVE_ITEM missing ${exported})
  message(FATAL_ERROR "exports differ\n  missing: ${missing}\n  extra: ${extra}")
endif()
message(STATUS "exactly the sixteen interface functions are exported")
