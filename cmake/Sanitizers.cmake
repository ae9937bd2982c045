if(KUVO_SANITIZE OR KUVO_FUZZ)
  set(_kuvo_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(${_kuvo_san} -O1)
  add_link_options(${_kuvo_san})
endif()
if(KUVO_FUZZ)
  # Every object may end up in a fuzz target: give the fuzzer its coverage.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
if(KUVO_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -O1)
  add_link_options(-fsanitize=thread)
endif()
if(KUVO_SANITIZE OR KUVO_TSAN OR KUVO_FUZZ)
  # Function names and line tables are all a sanitizer report and a stack trace need; full
  # debug information made these trees' objects, and above all their links, several times
  # larger. The tree of `make run` keeps it, for a debugger.
  set(CMAKE_C_FLAGS_DEBUG "-g1")
  set(CMAKE_CXX_FLAGS_DEBUG "-g1")
endif()
