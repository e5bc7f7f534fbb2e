# The hardening flags that Debian builds its packages with: a stack protector,
# format string checks, the checking variants of the C library's string and
# stream calls (they need an optimising build, so Debug goes without), and a
# relocation table that is bound at start-up and then made read-only. A
# non-executable stack is asked for too: not every target's linker marks it
# by default (big-endian powerpc64 does not).
option(TQINDEX_HARDENING "Build with the distribution's hardening flags" ON)

if(TQINDEX_HARDENING)
  add_compile_options(
    -fstack-protector-strong -Wformat -Werror=format-security
    # -U first: some compilers define _FORTIFY_SOURCE themselves.
    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  add_link_options(-Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack)
endif()
