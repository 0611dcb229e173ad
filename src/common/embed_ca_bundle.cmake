# cmake -DSOURCE=pem -DTEMPLATE=in -DOUTPUT=cpp -P embed_ca_bundle.cmake
file(READ "${SOURCE}" VELMOR_CA_TEXT)
if(VELMOR_CA_TEXT STREQUAL "")
  message(FATAL_ERROR "no root certificates in ${SOURCE}")
endif()
set(VELMOR_CA_SOURCE "${SOURCE}")
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
