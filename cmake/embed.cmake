# tolva_embed(<target> NAMESPACE <ns> FILES <name>=<path> ...)
# Compiles files into a static library as std::string_view constants,
# declared in <target>/embedded.hpp. A path ending in .br is produced by
# tolva_brotli() and kept compressed.
set(TOLVA_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake)

function(tolva_embed target)
  cmake_parse_arguments(ARG "" "NAMESPACE" "FILES" ${ARGN})
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target})
  set(header ${out_dir}/embedded.hpp)
  set(decls "")
  set(sources "")
  foreach(entry IN LISTS ARG_FILES)
    string(REGEX MATCH "^([A-Za-z_][A-Za-z0-9_]*)=(.+)$" _ "${entry}")
    set(name ${CMAKE_MATCH_1})
    set(path ${CMAKE_MATCH_2})
    set(source ${out_dir}/${name}.cpp)
    add_custom_command(
      OUTPUT ${source}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${path} -DOUTPUT=${source}
              -DNAME=${name} -DNAMESPACE=${ARG_NAMESPACE} -P ${TOLVA_EMBED_SCRIPT}
      DEPENDS ${path} ${TOLVA_EMBED_SCRIPT}
      COMMENT "Embedding ${name}")
    string(APPEND decls "extern const std::string_view ${name};\n")
    list(APPEND sources ${source})
  endforeach()
  file(CONFIGURE OUTPUT ${header} CONTENT
"#pragma once\n// Generated: files compiled into the program.\n#include <string_view>\n\nnamespace ${ARG_NAMESPACE} {\n${decls}}\n")
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# tolva_brotli(<output> <input>): RFC 7932 with a 22-bit window.
function(tolva_brotli output input)
  find_program(BROTLI_TOOL brotli REQUIRED)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${BROTLI_TOOL} --force --best --lgwin=22 --output=${output} ${input}
    DEPENDS ${input}
    COMMENT "Compressing ${input}")
endfunction()
