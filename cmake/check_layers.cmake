# Checks that the layers above the platform reach the operating system only
# through it (run by cmake/layers.cmake once they are built):
#
#   cmake -DNM=<nm> -DBASELINE=<objects> -DPROJECT_ARCHIVES=<archives>
#         -DLAYERS=<name=file|file...;...> -P check_layers.cmake
#
# LAYERS names each layer above the platform with its files: a library's
# archive, or a program's own objects.
#
# Every symbol an object of a layer leaves for the linker to find must be
# the project's own (defined in PROJECT_ARCHIVES, the platform layer's among
# them), a C++ one other than std::filesystem's and the file streams', one
# of the compiler's runtime and instrumentation, one of the C library's
# computations on memory (strings, numbers, mathematics), or one that
# BASELINE (standard C++ using the standard library's facilities that reach
# beyond memory: the standard streams, the environment, threads;
# cmake/layers_baseline.cpp) needs as well, as this toolchain spells it. Any
# other symbol is a call into the system, its C library or its API: open,
# read, mmap, fopen, std::ifstream, CreateFileW... Each one is reported with
# the object that calls it, and the check fails.
cmake_minimum_required(VERSION 3.25)
foreach(variable NM BASELINE PROJECT_ARCHIVES LAYERS)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "check_layers.cmake: ${variable} is not set")
    endif()
endforeach()

# The symbols `nm` lists for `files`, one "<file>:<symbol>" entry per line of
# its output (OPTIONS chooses which), into `out`.
function(list_symbols out options files)
    execute_process(COMMAND ${NM} -A ${options} ${files}
                    OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "check_layers.cmake: ${NM} failed on ${files}: ${errors}")
    endif()
    string(REPLACE ";" "\\;" text "${text}")
    string(REPLACE "\n" ";" lines "${text}")
    set(entries "")
    foreach(line IN LISTS lines)
        # "<archive>:<member>:   <address> <type> <symbol>", or
        # "<object>:   U <symbol>": the file, then the last word.
        if(line MATCHES "^(.*):[ \t]*([0-9a-fA-F]+[ \t]+)?[A-Za-z?-][ \t]+([^ \t]+)$")
            list(APPEND entries "${CMAKE_MATCH_1}:${CMAKE_MATCH_3}")
        endif()
    endforeach()
    set(${out} "${entries}" PARENT_SCOPE)
endfunction()

# The symbol of each entry, without its file.
function(symbols_only out entries)
    set(symbols "")
    foreach(entry IN LISTS entries)
        string(REGEX REPLACE "^.*:" "" symbol "${entry}")
        list(APPEND symbols "${symbol}")
    endforeach()
    list(REMOVE_DUPLICATES symbols)
    set(${out} "${symbols}" PARENT_SCOPE)
endfunction()

list_symbols(baseline_entries "-u" "${BASELINE}")
symbols_only(allowed "${baseline_entries}")
list_symbols(defined_entries "-g;--defined-only" "${PROJECT_ARCHIVES}")
symbols_only(defined "${defined_entries}")
list(APPEND allowed ${defined})

# Patterns of the C-linkage symbols every layer may use:
set(allowed_patterns
    # the compiler's own runtime, whatever the code's shape asks of it:
    # exceptions and unwinding, guard variables, stack protection,
    # thread-local emulation, atomics the processor lacks, CPU feature tests,
    # integer helpers of libgcc and compiler-rt, and the sanitizers' and
    # libFuzzer's instrumentation;
    "^(_Unwind_|__cxa_|__gxx_personality|__gcc_personality|_GLOBAL_OFFSET_TABLE_$|__dso_handle$|__stack_chk_|__emutls_|__tls_get_addr$|__atomic_|__sync_|__cpu_model$|__cpu_features2?$|__cpu_indicator_init$|__chkstk|___chkstk_ms$|\\.refptr\\.)"
    "^__(u?(div|mod)|mul|ash[lr]|lshr|neg|cmp|ucmp|popcount|parity|clz|ctz|ffs|bswap)[a-z]*[0-9]$"
    "^__(asan|ubsan|lsan|sanitizer|sancov)_|^__(start|stop)___sancov_"
    # the C library's computations on memory, which never reach the system:
    # the heap, memory and strings, numbers to and from text, character
    # classes and mathematics. A compiler calls some of them where the code
    # does not, and inlines or drops others where it does, and headers such
    # as the JSON library's call them as the optimisation level decides: so
    # they are named here rather than left to the baseline.
    "^(malloc|calloc|realloc|free|aligned_alloc|memcpy|memmove|memset|memcmp|memchr|memrchr|bcmp|rawmemchr)$"
    "^str(len|nlen|cmp|ncmp|chr|rchr|str|spn|cspn|pbrk|cpy|ncpy|cat|ncat|coll|xfrm)$"
    "^(__isoc(99|23)_|__mingw_)?(strto(d|f|ld|l|ll|ul|ull|imax|umax)|ato(i|l|ll|f)|v?sscanf)$"
    "^(__mingw_)?v?sn?printf$|^(l?l?abs|l?l?div|qsort|bsearch)$"
    "^(is(alnum|alpha|blank|cntrl|digit|graph|lower|print|punct|space|upper|xdigit)|to(lower|upper)|__ctype_(b|tolower|toupper)_loc)$"
    "^(a?(cos|sin|tan)h?|atan2|exp2?|expm1|frexp|ilogb|ldexp|log(10|1p|2|b)?|modf|scalbl?n|cbrt|fabs|hypot|pow|sqrt|erfc?|[lt]gamma)[fl]?$"
    "^(ceil|floor|nearbyint|l?l?rint|l?l?round|trunc|fmod|remainder|remquo|copysign|nan|nextafter|nexttoward|fdim|fmax|fmin|fma)[fl]?$"
    "^__(isnan|isinf|finite|fpclassify|signbit)[fl]?$")
# C++ symbols are the project's or the standard library's, except the
# standard library's own ways to the file system (std::filesystem and the
# file streams), which are the system's.
set(cxx "^(__imp_)?_Z")
set(files_of_cxx "10filesystem|13basic_filebuf|13basic_fstream|14basic_ifstream|14basic_ofstream")

set(found "")
foreach(layer IN LISTS LAYERS)
    string(REGEX REPLACE "=.*$" "" name "${layer}")
    string(REGEX REPLACE "^[^=]*=" "" files "${layer}")
    string(REPLACE "|" ";" files "${files}")
    list_symbols(entries "-u" "${files}")
    foreach(entry IN LISTS entries)
        string(REGEX REPLACE "^.*:" "" symbol "${entry}")
        string(REGEX REPLACE ":[^:]*$" "" file "${entry}")
        string(REGEX REPLACE "^.*[/\\:]" "" file "${file}")
        if(symbol MATCHES "${cxx}")
            if(NOT symbol MATCHES "${files_of_cxx}")
                continue()
            endif()
        elseif(symbol IN_LIST allowed)
            continue()
        else()
            set(pattern_allows FALSE)
            foreach(pattern IN LISTS allowed_patterns)
                if(symbol MATCHES "${pattern}")
                    set(pattern_allows TRUE)
                    break()
                endif()
            endforeach()
            if(pattern_allows)
                continue()
            endif()
        endif()
        list(APPEND found "${name} (${file}) calls ${symbol}")
    endforeach()
endforeach()

if(found)
    list(REMOVE_DUPLICATES found)
    list(JOIN found "\n  " lines)
    message(FATAL_ERROR "operating-system calls outside common/platform/, which alone may "
                        "make them:\n  ${lines}")
endif()
