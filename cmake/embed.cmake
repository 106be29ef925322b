# vb_embed_files(<target> <ASSETS|TEXTS> <root> <files> <output.cpp>
#                [SHARED_ROOT <dir> SHARED_FILES <files>...]
#                [VENDOR_ROOT <dir> VENDOR_FILES <files>...])
# ASSETS: brotli-compressed table keyed by "/<path under root>" with a hash
# index (the local pages). TEXTS: plain texts keyed by "<path under root>"
# (page scripts and the framework's page API). SHARED_FILES live under
# SHARED_ROOT and are keyed by their path there: one source for a text that
# two tables carry. VENDOR_FILES likewise under VENDOR_ROOT (third-party
# builds taken from the npm packages).
function(vb_embed_files target mode root files output)
  cmake_parse_arguments(PARSE_ARGV 5 ARG "" "SHARED_ROOT;VENDOR_ROOT" "SHARED_FILES;VENDOR_FILES")
  set(list_file "${CMAKE_BINARY_DIR}/gen/${target}.list")
  set(entries ${files})
  foreach(f IN LISTS ARG_SHARED_FILES)
    list(APPEND entries "${ARG_SHARED_ROOT}\t${f}")
  endforeach()
  foreach(f IN LISTS ARG_VENDOR_FILES)
    list(APPEND entries "${ARG_VENDOR_ROOT}\t${f}")
  endforeach()
  string(REPLACE ";" "\n" lines "${entries}")
  file(WRITE "${list_file}.tmp" "${lines}\n")
  file(COPY_FILE "${list_file}.tmp" "${list_file}" ONLY_IF_DIFFERENT)
  add_custom_command(
    OUTPUT "${output}"
    COMMAND vb_embed ${mode} "${root}" "${list_file}" "${output}"
    DEPENDS vb_embed ${files} ${ARG_SHARED_FILES} ${ARG_VENDOR_FILES} "${list_file}"
    COMMENT "Embedding ${target}"
    VERBATIM)
  add_custom_target(${target} DEPENDS "${output}")
endfunction()
