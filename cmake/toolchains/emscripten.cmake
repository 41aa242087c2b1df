# Cross-compiles to WebAssembly with Emscripten wherever it is installed:
# Debian's package keeps it in /usr/share/emscripten, an emsdk checkout names
# its root in EMSCRIPTEN. em-config answers for either.
if(DEFINED ENV{EMSCRIPTEN} AND EXISTS "$ENV{EMSCRIPTEN}/cmake/Modules/Platform/Emscripten.cmake")
    set(TESSA_EMSCRIPTEN_ROOT "$ENV{EMSCRIPTEN}")
else()
    find_program(TESSA_EM_CONFIG em-config REQUIRED)
    execute_process(COMMAND "${TESSA_EM_CONFIG}" EMSCRIPTEN_ROOT
                    OUTPUT_VARIABLE TESSA_EMSCRIPTEN_ROOT OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
endif()
include("${TESSA_EMSCRIPTEN_ROOT}/cmake/Modules/Platform/Emscripten.cmake")
