# Warnings and sanitizers are interface targets linked PRIVATE into our own
# targets only, so third-party headers and code keep their own settings.
add_library(parlaverse_warnings INTERFACE)
target_compile_options(parlaverse_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
  # At -O2 and above GCC 12 reports null dereferences inside inlined
  # std::string code that cannot happen; the debug builds keep the check.
  $<$<CONFIG:Debug>:-Wnull-dereference>)
option(PARLAVERSE_WERROR "Treat warnings as errors" OFF)
if(PARLAVERSE_WERROR)
  target_compile_options(parlaverse_warnings INTERFACE -Werror)
endif()
target_compile_definitions(parlaverse_warnings INTERFACE
  $<$<CONFIG:Debug>:_GLIBCXX_ASSERTIONS>)
# GCC 12 reports impossible overlaps in inlined std::string copies at -O2 and
# above (its bug 105329); the warning says nothing about our code there.
target_compile_options(parlaverse_warnings INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)

add_library(parlaverse_sanitizers INTERFACE)
option(PARLAVERSE_ASAN "Build with address and undefined-behaviour sanitizers" OFF)
if(PARLAVERSE_ASAN)
  target_compile_options(parlaverse_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(parlaverse_sanitizers INTERFACE -fsanitize=address,undefined)
endif()

# Threads: the workers, the export reader's two threads and searches read
# ahead. Only our code is instrumented; libstdc++'s own atomics (exception
# objects handed between threads) stay invisible to it.
option(PARLAVERSE_TSAN "Build with the thread sanitizer" OFF)
if(PARLAVERSE_TSAN)
  # -Wno-tsan: the sanitizer cannot model fences, and GCC warns of the one
  # in a row's copy on write (the acquire that pairs with the release of
  # the last other owner letting go).
  target_compile_options(parlaverse_sanitizers INTERFACE -fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  target_link_options(parlaverse_sanitizers INTERFACE -fsanitize=thread)
endif()

# Every library and program of ours links this.
add_library(parlaverse_options INTERFACE)
target_link_libraries(parlaverse_options INTERFACE parlaverse_warnings parlaverse_sanitizers)

# Fuzzing: every library of ours is instrumented for libFuzzer (clang only).
option(PARLAVERSE_FUZZ "Build the libFuzzer targets (clang)" OFF)
if(PARLAVERSE_FUZZ)
  target_compile_options(parlaverse_sanitizers INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_link_options(parlaverse_sanitizers INTERFACE -fsanitize=address,undefined)
endif()
