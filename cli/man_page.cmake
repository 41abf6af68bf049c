# Makes torvia's man page from its own help, so that the two never differ:
# the top level's --help and --version, then every command's and
# sub-command's --help, found through the "Subcommands:" lists.
# Usage: cmake -DTORVIA=path/to/torvia -DOUTPUT=torvia.1 -P man_page.cmake

if(NOT TORVIA OR NOT OUTPUT)
  message(FATAL_ERROR "man_page.cmake: give -DTORVIA=... and -DOUTPUT=...")
endif()

# The help of `torvia WORDS... --help`.
function(help_of out)
  execute_process(COMMAND ${TORVIA} ${ARGN} --help OUTPUT_VARIABLE text ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "man_page.cmake: 'torvia ${ARGN} --help' failed (${status}): ${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The names a help lists under "Subcommands:".
function(commands_of out text)
  set(names "")
  string(FIND "${text}" "\nSubcommands:\n" at)
  if(at GREATER -1)
    string(SUBSTRING "${text}" ${at} -1 list)
    string(REGEX MATCHALL "\n  [a-z][a-z0-9-]*" found "${list}")
    foreach(f IN LISTS found)
      string(STRIP "${f}" f)
      list(APPEND names "${f}")
    endforeach()
  endif()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# Text for roff: backslashes written as \e, hyphens as \-, and a line that
# would start with a request (. or ') kept as text.
function(roff out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# One section per command, depth first: its own help, preformatted as the
# terminal shows it.
set(sections "")
function(add_command)
  help_of(text ${ARGN})
  string(JOIN " " name torvia ${ARGN})
  roff(body "${text}")
  string(APPEND sections ".SS \"${name}\"\n.nf\n${body}.fi\n")
  commands_of(subs "${text}")
  set(sections "${sections}" PARENT_SCOPE)
  foreach(sub IN LISTS subs)
    add_command(${ARGN} ${sub})
    set(sections "${sections}" PARENT_SCOPE)
  endforeach()
endfunction()

help_of(top)
execute_process(COMMAND ${TORVIA} --version OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "man_page.cmake: 'torvia --version' failed")
endif()
string(REGEX MATCH "^[^\n]*" summary "${top}")
commands_of(commands "${top}")
foreach(c IN LISTS commands)
  add_command(${c})
endforeach()
roff(summary_roff "${summary}")
roff(top_roff "${top}")

file(WRITE "${OUTPUT}.tmp" ".TH TORVIA 1 \"\" \"${version}\" \"User Commands\"
.SH NAME
torvia \\- ${summary_roff}
.SH SYNOPSIS
.B torvia
\\fICOMMAND\\fR [\\fIOPTIONS\\fR]
.SH DESCRIPTION
.nf
${top_roff}.fi
.SH COMMANDS
${sections}.SH ENVIRONMENT
.TP
.B TORVIA_MODULE
The effect module to load when \\fB\\-\\-module\\fR is not given.
.SH FILES
.TP
.I KestoTorvia.so
The effect module: beside \\fBtorvia\\fR in a build tree; in an install, in
\\fIlib/kesto\\-torvia\\fR under the prefix \\fBtorvia\\fR is installed in.
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
