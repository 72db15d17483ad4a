# Flags every target of the project shares. Results must be bit-reproducible:
# no contraction of a*b+c into fused operations and never fast-math.
add_library(orvane_flags INTERFACE)
if(MSVC)
  target_compile_options(orvane_flags INTERFACE /W4 /fp:precise /fp:contract-)
  if(ORVANE_WERROR)
    target_compile_options(orvane_flags INTERFACE /WX)
  endif()
else()
  target_compile_options(orvane_flags INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow
    -ffp-contract=off -fno-fast-math)
  if(ORVANE_WERROR)
    target_compile_options(orvane_flags INTERFACE -Werror)
  endif()
  if(ORVANE_SANITIZE)
    target_compile_options(orvane_flags INTERFACE
      -fsanitize=${ORVANE_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    target_link_options(orvane_flags INTERFACE -fsanitize=${ORVANE_SANITIZE})
  endif()
endif()
