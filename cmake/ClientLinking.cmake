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
  target_link_options(${target} PRIVATE ${_runtimes}
    $<TARGET_LINKER_FILE:Qt6::Core> $<TARGET_LINKER_FILE:Qt6::Gui>
    $<TARGET_LINKER_FILE:Qt6::Widgets>)
endfunction()
