# Warnings are on everywhere and kept at zero.
add_compile_options(-Wall -Wextra)
if(KUVO_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # In a merged translation unit GCC takes every .cpp after the first for a header, and warns
  # of each test fixture in an anonymous namespace that a test class derives from.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
endif()
