# patcher_embed_binary(OUT_CPP SYMBOL INPUT): generates OUT_CPP defining
#   extern const unsigned char SYMBOL[]; extern const unsigned long SYMBOL_size;
# in namespace patcher::embedded, holding the bytes of INPUT.
function(patcher_embed_binary out_cpp symbol input)
  add_custom_command(
    OUTPUT ${out_cpp}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${out_cpp} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_binary_script.cmake
    DEPENDS ${input} ${PROJECT_SOURCE_DIR}/cmake/embed_binary_script.cmake
    VERBATIM)
endfunction()
