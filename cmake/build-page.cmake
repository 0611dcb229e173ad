# Builds the page with npm into OUT_DIR. Run with cmake -P.
if(NOT EXISTS "${WEB_DIR}/node_modules")
  execute_process(COMMAND npm ci --no-audit --no-fund WORKING_DIRECTORY "${WEB_DIR}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed")
  endif()
endif()
file(REMOVE_RECURSE "${OUT_DIR}")
set(ENV{VELMOR_WEB_BASE} "${WEB_BASE}")
set(ENV{VELMOR_API_BASE} "${API_BASE}")
set(ENV{VELMOR_OAUTH_CLIENT_ID} "${CLIENT_ID}")
set(ENV{VELMOR_OAUTH_SCOPE} "${SCOPE}")
execute_process(
  COMMAND npx vite build --outDir "${OUT_DIR}" --emptyOutDir
  WORKING_DIRECTORY "${WEB_DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "page build failed")
endif()
