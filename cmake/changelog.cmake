# The Debian changelog of the packages, made from CHANGELOG.md at configure
# time. CHANGELOG.md holds one section per version, newest first:
#
#   ## 1.0.0 (2026-12-13)
#
#   - A change, which may go on
#     over indented lines.
#
# and each section becomes one entry of the Debian format:
#
#   tessa (1.0.0) unstable; urgency=medium
#
#     * A change, which may go on
#       over indented lines.
#
#    -- Maintainer <address>  Sun, 13 Dec 2026 00:00:00 +0000

# tessa_rfc2822_date(<out> <YYYY-MM-DD>): the date at midnight UTC as the
# Debian changelog writes it, with its day of the week.
function(tessa_rfc2822_date out iso)
    if(NOT iso MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
        message(FATAL_ERROR "CHANGELOG.md: '${iso}' is not a date of the form YYYY-MM-DD")
    endif()
    set(year ${CMAKE_MATCH_1})
    math(EXPR month "1${CMAKE_MATCH_2} - 100")
    math(EXPR day "1${CMAKE_MATCH_3} - 100")
    # Sakamoto's method: 0 is Sunday.
    set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
    math(EXPR index "${month} - 1")
    list(GET offsets ${index} offset)
    set(y ${year})
    if(month LESS 3)
        math(EXPR y "${y} - 1")
    endif()
    math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${day}) % 7")
    set(weekdays Sun Mon Tue Wed Thu Fri Sat)
    set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    list(GET weekdays ${weekday} weekday_name)
    list(GET months ${index} month_name)
    set(${out} "${weekday_name}, ${day} ${month_name} ${year} 00:00:00 +0000" PARENT_SCOPE)
endfunction()

# tessa_debian_changelog(<markdown> <output> <package> <maintainer>
#                        <newest-version-out>)
function(tessa_debian_changelog markdown output package maintainer newest_out)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${markdown})
    file(STRINGS ${markdown} lines)
    set(text "")
    set(version "")
    set(newest "")
    set(trailer "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^## ([0-9][0-9.]*) \\(([0-9-]+)\\)$")
            string(APPEND text "${trailer}")
            set(version ${CMAKE_MATCH_1})
            tessa_rfc2822_date(date ${CMAKE_MATCH_2})
            if(NOT newest)
                set(newest ${version})
            endif()
            string(APPEND text "${package} (${version}) unstable; urgency=medium\n\n")
            set(trailer "\n -- ${maintainer}  ${date}\n\n")
        elseif(line MATCHES "^#")
            if(version)
                message(FATAL_ERROR "CHANGELOG.md: '${line}' is not a version's heading "
                                    "of the form '## X.Y.Z (YYYY-MM-DD)'")
            endif()
        elseif(NOT version OR line STREQUAL "")
            # The introduction, and the blank lines between entries.
        elseif(line MATCHES "^- (.*)$")
            string(APPEND text "  * ${CMAKE_MATCH_1}\n")
        elseif(line MATCHES "^  +(.*)$")
            string(APPEND text "    ${CMAKE_MATCH_1}\n")
        else()
            string(APPEND text "  ${line}\n")
        endif()
    endforeach()
    if(NOT newest)
        message(FATAL_ERROR "CHANGELOG.md: no section of the form '## X.Y.Z (YYYY-MM-DD)'")
    endif()
    string(APPEND text "${trailer}")
    string(REGEX REPLACE "\n\n$" "\n" text "${text}")
    # Rewritten only when it changes, so that the package is not rebuilt.
    file(WRITE ${output}.new "${text}")
    configure_file(${output}.new ${output} COPYONLY)
    set(${newest_out} ${newest} PARENT_SCOPE)
endfunction()
