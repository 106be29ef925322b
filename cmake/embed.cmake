# vb_embed_files(<target> <ASSETS|TEXTS> <root> <files> <output.cpp>)
# ASSETS: brotli-compressed table keyed by "/<path under root>" with a hash
# index (the local pages). TEXTS: plain texts keyed by "<path under root>"
# (page scripts and the framework's page API).
function(vb_embed_files target mode root files output)
  set(list_file "${CMAKE_BINARY_DIR}/gen/${target}.list")
  string(REPLACE ";" "\n" lines "${files}")
  file(WRITE "${list_file}.tmp" "${lines}\n")
  file(COPY_FILE "${list_file}.tmp" "${list_file}" ONLY_IF_DIFFERENT)
  add_custom_command(
    OUTPUT "${output}"
    COMMAND vb_embed ${mode} "${root}" "${list_file}" "${output}"
    DEPENDS vb_embed ${files} "${list_file}"
    COMMENT "Embedding ${target}"
    VERBATIM)
  add_custom_target(${target} DEPENDS "${output}")
endfunction()
