# Writes OUTPUT with the package.json and lock file of each connection under
# DIR as C++ arrays of their exact bytes (no terminating zero), so the lock
# files are carried verbatim.
#   cmake -DDIR=managed/connections -DOUTPUT=connection_texts.inc -P embed_texts.cmake
set(body "// Generated at build time from ${DIR}.\n#pragma once\n")
foreach(pair "kClaudePackageJson=claude/package.json" "kClaudeLockfile=claude/package-lock.json"
             "kCodexPackageJson=codex/package.json" "kCodexLockfile=codex/package-lock.json")
  string(REPLACE "=" ";" parts "${pair}")
  list(GET parts 0 name)
  list(GET parts 1 file)
  file(READ "${DIR}/${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "inline constexpr char ${name}[] = {${bytes}};\n")
endforeach()
file(WRITE "${OUTPUT}.new" "${body}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
