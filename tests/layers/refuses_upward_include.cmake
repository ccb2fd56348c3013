# The layers check refuses an upward include in every spelling that compiles. A copy of the real
# tree (client/ and the folders layers.txt names beside it) must pass; then each spelling below is
# planted in the copy in turn, and the check must fail on it with the message that names it.
#   cmake -DCHECK=<check_layers> -DROOT=<repository> -DWORK=<scratch folder>
#         -DINCLUDE_DIRS=<the program's include folders, separated by |> -P refuses_upward_include.cmake
foreach(variable CHECK ROOT WORK)
    if(NOT ${variable})
        message(FATAL_ERROR "${variable} not given")
    endif()
endforeach()
set(tree ${WORK}/tree)
file(REMOVE_RECURSE ${tree})
file(MAKE_DIRECTORY ${tree})

# The include folders the program compiles with, moved from the repository to the copy.
string(REPLACE "|" ";" given_dirs "${INCLUDE_DIRS}")
set(include_dirs)
foreach(dir IN LISTS given_dirs)
    if(dir STREQUAL ROOT)
        list(APPEND include_dirs ${tree})
    elseif(dir MATCHES "^${ROOT}/(.*)")
        list(APPEND include_dirs ${tree}/${CMAKE_MATCH_1})
    elseif(NOT dir STREQUAL "")
        list(APPEND include_dirs ${dir})
    endif()
endforeach()

# The copy: client/ without its pictures, and the declared folders beside it.
file(COPY ${ROOT}/client DESTINATION ${tree} PATTERN res EXCLUDE)
file(STRINGS ${ROOT}/client/layers.txt rule_lines REGEX "^[^#]")
string(REGEX REPLACE "[ \t]+" ";" declared "${rule_lines}")
foreach(name IN LISTS declared)
    if(NOT EXISTS ${ROOT}/client/${name} AND IS_DIRECTORY ${ROOT}/${name})
        file(COPY ${ROOT}/${name} DESTINATION ${tree})
    endif()
endforeach()

function(run_check out_result out_output)
    execute_process(COMMAND ${CHECK} ${tree} ${include_dirs} RESULT_VARIABLE result OUTPUT_VARIABLE output
        ERROR_VARIABLE output)
    set(${out_result} "${result}" PARENT_SCOPE)
    set(${out_output} "${output}" PARENT_SCOPE)
endfunction()

run_check(result output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the unplanted copy does not pass:\n${output}")
endif()

set(wrong)
set(count 0)
set(case_files)
# A file a case needs besides its planted line; removed after the case.
function(make_file path text)
    file(WRITE ${tree}/${path} "${text}")
    set(case_files ${case_files} ${tree}/${path} PARENT_SCOPE)
endfunction()
# Appends the text to the file of the copy, runs the check, restores the file and requires a failure
# whose message matches.
function(plant case file text expected)
    math(EXPR count "${count} + 1")
    file(READ ${tree}/${file} original)
    file(WRITE ${tree}/${file} "${original}\n${text}\n")
    run_check(result output)
    file(WRITE ${tree}/${file} "${original}")
    if(case_files)
        file(REMOVE ${case_files})
    endif()
    if(result EQUAL 0)
        list(APPEND wrong "${case}: passed")
    elseif(NOT output MATCHES "${expected}")
        list(APPEND wrong "${case}: failed without saying \"${expected}\":\n${output}")
    else()
        message("refused as expected: ${case}")
    endif()
    set(count ${count} PARENT_SCOPE)
    set(wrong "${wrong}" PARENT_SCOPE)
    set(case_files "" PARENT_SCOPE)
endfunction()

set(low client/core/path_helper.h)
set(upward "client/core/path_helper.h:[0-9]+: [^\n]* opens client/chat/chat.h: core may not include chat")
plant("the folder's own name" ${low} [=[#include "chat/chat.h"]=] "${upward}")
plant("angle brackets" ${low} [=[#include <chat/chat.h>]=] "${upward}")
plant("a .. segment after the own folder" ${low} [=[#include "core/../chat/chat.h"]=] "${upward}")
plant("relative to the including file" ${low} [=[#include "../chat/chat.h"]=] "${upward}")
plant("./, .. and a doubled slash" ${low} [=[#include "./../chat//chat.h"]=] "${upward}")
plant("through the repository root" ${low} [=[#include "client/chat/chat.h"]=] "${upward}")
plant("through the repository root in angle brackets" ${low} [=[#include <client/chat/chat.h>]=] "${upward}")
plant("up to the root and down again" ${low} [=[#include "../../client/chat/chat.h"]=] "${upward}")
plant("an absolute path" ${low} "#include \"${tree}/client/chat/chat.h\"" "${upward}")
plant("comments inside the directive" ${low} "#/* a */include/* b\n c */\"chat/chat.h\"" "${upward}")
plant("a directive spliced across lines" ${low} "  #  inc\\\nlude \\\n<chat/chat.h>" "${upward}")
plant("the digraph %:" ${low} [=[%:include "chat/chat.h"]=] "${upward}")
plant("#import" ${low} [=[#import "chat/chat.h"]=] "${upward}")
plant("#include_next" ${low} [=[#include_next <chat/chat.h>]=] "${upward}")
plant("inside #if 0" ${low} "#if 0\n#include \"chat/chat.h\"\n#endif" "${upward}")
plant("after a comment that spans lines" ${low} "/* a\n*/ #include \"chat/chat.h\"" "${upward}")
# Names take '$', UTF-8 letters and universal character names as the compiler reads them: none of
# these is a raw string's prefix, so the string after it ends on its line and the include is read.
foreach(name "$R" "a$R" "1$R" "\\u00C0R" "xR" "R$")
    plant("after ${name}\"(" ${low} "#define PLANTED ${name}\"(\"\n#include \"chat/chat.h\"" "${upward}")
endforeach()
file(CREATE_LINK ../chat/chat.h ${tree}/client/core/linked_chat.h SYMBOLIC)
plant("a symbolic link in the lower folder" ${low} [=[#include "core/linked_chat.h"]=]
    "client/core/path_helper.h:[0-9]+: [^\n]* opens client/chat/chat.h: core may not include chat")
file(REMOVE ${tree}/client/core/linked_chat.h)
plant("a macro's expansion" ${low} "#define PLANTED_HEADER \"core/path_helper.h\"\n#include PLANTED_HEADER"
    "client/core/path_helper.h:[0-9]+: #include PLANTED_HEADER: no file name in quotes or angle brackets")
# The repository root comes before client/ among the include folders: "tools/x.h" is the
# repository's tools/, not client/tools/, when both have it.
make_file(tools/planted.h "#pragma once\n")
make_file(client/tools/planted.h "#pragma once\n")
plant("a folder of the repository that no line declares" client/chat/chat.h [=[#include "tools/planted.h"]=]
    "client/chat/chat.h:[0-9]+: #include \"tools/planted.h\" opens tools/planted.h, which is in no folder of client/layers.txt")
make_file(client/planted/planted.h "#pragma once\n")
plant("a folder of client/ that no line declares" ${low} "" "folders not declared in client/layers.txt: planted")
file(REMOVE_RECURSE ${tree}/client/planted)

# A raw string with any of its prefixes holds the line whole: it is no directive.
foreach(prefix R u8R LR uR UR)
    math(EXPR count "${count} + 1")
    file(READ ${tree}/${low} original)
    file(WRITE ${tree}/${low} "${original}\ninline const auto planted = ${prefix}\"x(\n#include \"chat/chat.h\"\n)x\";\n")
    run_check(result output)
    file(WRITE ${tree}/${low} "${original}")
    if(NOT result EQUAL 0)
        list(APPEND wrong "inside a raw string ${prefix}\"x(: refused:\n${output}")
    endif()
endforeach()

if(wrong)
    list(JOIN wrong "\n" wrong)
    message(FATAL_ERROR "planted includes the check judged wrongly:\n${wrong}")
endif()
message("the unplanted copy passes; all ${count} planted includes are judged as the compiler reads them")
