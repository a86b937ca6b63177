# Writes the text of IN as a C++ raw string constant NAME into OUT, so that a
# program can carry a file of the source tree (such as a page of the guide).
#   cmake -DIN=file -DOUT=file.inc -DNAME=kText -P tools/embed_text.cmake
file(READ "${IN}" content)
string(FIND "${content}" ")kivtext\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the raw-string delimiter )kivtext\"")
endif()
set(text "// Written by tools/embed_text.cmake from ${IN}; do not edit.\n")
string(APPEND text "inline constexpr char ${NAME}[] = R\"kivtext(${content})kivtext\";\n")
file(WRITE "${OUT}" "${text}")
