# How the client program is linked, for the program itself and for the start-up bench that
# measures it.
#
# Before main, the dynamic loader binds the symbols every library asks for (Qt's libraries
# bind all of theirs at load), looking each one up library by library in the order the program
# names its libraries. Nearly all of them live in the C and C++ runtimes and in Qt Core, Gui
# and Widgets, which the link would otherwise name after every other library the client uses:
# naming them first ends most look-ups at the first few libraries. Nothing the client links
# defines a symbol of theirs, so the order changes no binding. The sanitizer runtimes must
# come first of all, so those trees keep the usual order.
#
# The messaging libraries' own dependencies (SQLite, protobuf-lite, Opus, opencore-amr,
# libjpeg) are linked from their static archives where the system has them: each shared one
# would cost the start a library to open and relocate before main, and the first screen uses
# none of them. The archives are named before the program's objects, so the link takes every
# symbol from them; the shared libraries the link still names are then dropped as unused.
# Nettle stays shared: its licence asks that it can be swapped.
function(kuvo_link_as_client target)
  if(KUVO_SANITIZE OR KUVO_TSAN OR NOT KUVO_WITH_QT)
    return()
  endif()
  set(_runtimes "")
  foreach(_name libc.so.6 libstdc++.so.6)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_name}
      OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(IS_ABSOLUTE "${_path}" AND EXISTS "${_path}")
      list(APPEND _runtimes ${_path})
    endif()
  endforeach()
  set(_archives "")
  foreach(_name sqlite3 protobuf-lite opus opencore-amrnb jpeg)
    find_library(KUVO_STATIC_${_name} NAMES lib${_name}.a)
    if(KUVO_STATIC_${_name})
      list(APPEND _archives ${KUVO_STATIC_${_name}})
    endif()
  endforeach()
  target_link_options(${target} PRIVATE ${_runtimes}
    $<TARGET_LINKER_FILE:Qt6::Core> $<TARGET_LINKER_FILE:Qt6::Gui>
    $<TARGET_LINKER_FILE:Qt6::Widgets> ${_archives} -Wl,--as-needed)
endfunction()
