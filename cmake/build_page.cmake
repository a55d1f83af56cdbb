# Builds the page (frontend/ -> frontend/dist) for embedding: installs the
# locked npm packages when they are missing, then runs the page's build.
# Called by the build with -DFRONTEND_DIR=... -DSTAMP=...
if(NOT EXISTS "${FRONTEND_DIR}/node_modules/.package-lock.json")
  message(STATUS "page: installing npm packages from the lock file")
  execute_process(COMMAND npm ci --no-audit --no-fund WORKING_DIRECTORY "${FRONTEND_DIR}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "page: npm ci failed (${rc})")
  endif()
endif()
execute_process(COMMAND npm run --silent build WORKING_DIRECTORY "${FRONTEND_DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "page: npm run build failed (${rc})")
endif()
if(NOT EXISTS "${FRONTEND_DIR}/dist/index.html")
  message(FATAL_ERROR "page: the build left no dist/index.html")
endif()
file(TOUCH "${STAMP}")
