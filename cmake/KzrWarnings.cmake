# Warnings every target of ours is built with; kzr_warnings is linked PRIVATE so the flags never
# leak into consumers' compile lines. -Wshadow catches a parameter or local that hides a member
# (data members carry plain names); -Wconversion and -Wsign-conversion catch narrowing and sign
# changes that a cast does not state. KZR_WERROR turns every warning into an error (on in
# scripts/test).
option(KZR_WERROR "Treat compiler warnings as errors" OFF)

add_library(kzr_warnings INTERFACE)
target_compile_options(kzr_warnings INTERFACE -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion)
if(KZR_WERROR)
  target_compile_options(kzr_warnings INTERFACE -Werror)
endif()
add_library(kzr::warnings ALIAS kzr_warnings)
