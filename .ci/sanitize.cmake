# Initial cache for CI's sanitizer build, which also makes the fuzzers (scripts/fuzz reuses it):
# RelWithDebInfo at -O1, as the sanitizers' documentation advises (a third faster to compile than
# -O2; reports keep their lines).
set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g -DNDEBUG" CACHE STRING "")
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -g -DNDEBUG" CACHE STRING "")
set(VR_TINCTOR_SANITIZE ON CACHE BOOL "")
