#!/usr/bin/env bash
# Fails, naming the files, when a C++ file git tracks is not laid out as
# .clang-format says (clang-format 14). To lay them out:
#   git ls-files '*.cpp' '*.hpp' | xargs clang-format -i
source "$(dirname "$0")/lib.sh"

clang_format="${CLANG_FORMAT:-$(command -v clang-format-14 || command -v clang-format)}"
git ls-files -z '*.cpp' '*.hpp' | xargs -0 "$clang_format" --dry-run --Werror
echo "format-check: every C++ file is formatted"
