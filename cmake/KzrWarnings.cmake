# Warnings every target of ours is built with; kzr_warnings is linked PRIVATE so
# the flags never leak into consumers' compile lines.
add_library(kzr_warnings INTERFACE)
target_compile_options(kzr_warnings INTERFACE -Wall -Wextra)
add_library(kzr::warnings ALIAS kzr_warnings)
