# Warnings are on everywhere and kept at zero.
add_compile_options(-Wall -Wextra)
