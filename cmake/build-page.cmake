# Builds the page with npm into OUT_DIR. Run with cmake -P.
#   WEB_DIR   the page's sources; only read, so a read-only source tree builds
#   WORK_DIR  a folder of the build tree: a copy of the sources, their node_modules and
#             every file the page build writes
#   OUT_DIR   the built page
#
# The sources' own node_modules (what a developer installs for `npm test`) is used where it
# matches package-lock.json; otherwise npm installs the packages into WORK_DIR.

foreach(var WEB_DIR WORK_DIR OUT_DIR)
  # WORK_DIR's contents are removed below: an empty or relative value must not reach that.
  if(NOT IS_ABSOLUTE "${${var}}" OR "${${var}}" STREQUAL "/")
    message(FATAL_ERROR "build-page.cmake: ${var} must be an absolute folder, got '${${var}}'")
  endif()
endforeach()

# A fresh copy each time, so a file deleted from the sources is gone from the copy too.
# Copied writable whatever the sources' modes, or the next run could not replace them.
file(GLOB stale LIST_DIRECTORIES true "${WORK_DIR}/*" "${WORK_DIR}/.*")
list(FILTER stale EXCLUDE REGEX "/(node_modules|\\.|\\.\\.)$")
if(stale)
  file(REMOVE_RECURSE ${stale})
endif()
file(COPY "${WEB_DIR}/" DESTINATION "${WORK_DIR}"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
  PATTERN node_modules EXCLUDE PATTERN dist EXCLUDE PATTERN test-results EXCLUDE)

# True when DIR/node_modules was installed from DIR/package-lock.json as it is now.
function(installed_from_lock dir out)
  set(marker "${dir}/node_modules/.package-lock.json")
  if(EXISTS "${marker}" AND NOT "${dir}/package-lock.json" IS_NEWER_THAN "${marker}")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

set(modules "${WORK_DIR}/node_modules")
installed_from_lock("${WEB_DIR}" sources_current)
if(sources_current)
  if(NOT IS_SYMLINK "${modules}")
    file(REMOVE_RECURSE "${modules}")
    file(CREATE_LINK "${WEB_DIR}/node_modules" "${modules}" SYMBOLIC)
  endif()
else()
  # Never let npm ci loose on a link: it empties node_modules first, which would be the
  # sources' own.
  if(IS_SYMLINK "${modules}")
    file(REMOVE "${modules}")
  endif()
  installed_from_lock("${WORK_DIR}" work_current)
  if(NOT work_current)
    execute_process(COMMAND npm ci --no-audit --no-fund --prefer-offline WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "npm ci failed")
    endif()
  endif()
endif()

file(REMOVE_RECURSE "${OUT_DIR}")
set(ENV{VELMOR_WEB_BASE} "${WEB_BASE}")
set(ENV{VELMOR_API_BASE} "${API_BASE}")
set(ENV{VELMOR_OAUTH_CLIENT_ID} "${CLIENT_ID}")
set(ENV{VELMOR_OAUTH_SCOPE} "${SCOPE}")
set(ENV{VELMOR_VITE_CACHE_DIR} "${WORK_DIR}/vite-cache")
# The runner loader reads vite.config.ts in memory; the default one writes the bundled
# config into node_modules, which may be the sources' own.
execute_process(
  COMMAND npx --no-install vite build --configLoader runner --outDir "${OUT_DIR}" --emptyOutDir
  WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "page build failed")
endif()
