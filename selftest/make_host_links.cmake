# Makes, on the host, a tree for temp_dir_win32_test under Wine: DIR/sandbox
# holds a symbolic link to the directory DIR/outside/canary. Run with
# cmake -DDIR=... -P make_host_links.cmake; starts afresh.
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}/outside/canary/nest" "${DIR}/sandbox/deep/er")
file(WRITE "${DIR}/outside/canary/nest/egg" "alive")
file(WRITE "${DIR}/sandbox/deep/er/file" "x")
file(CREATE_LINK "${DIR}/outside/canary" "${DIR}/sandbox/deep/link" SYMBOLIC)
