#!/usr/bin/env bash
# Fails, listing them, when any tracked C or C++ file differs from what
# clang-format makes of it with the tree's .clang-format.
# Usage: scripts/check-format.sh [file...]   (default: every tracked file)
#   CLANG_FORMAT=clang-format-14  the formatter to use (default: clang-format)
set -euo pipefail
cd "$(dirname "$0")/.."

formatter=${CLANG_FORMAT:-clang-format}
if ! command -v "$formatter" >/dev/null 2>&1; then
    echo "check-format: $formatter not found (scripts/setup-deps.sh installs it)" >&2
    exit 2
fi

if [ $# -gt 0 ]; then
    files=("$@")
else
    mapfile -t files < <(git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
fi

differing=()
for file in "${files[@]}"; do
    [ -f "$file" ] || continue
    if ! "$formatter" --style=file "$file" | cmp -s - "$file"; then
        differing+=("$file")
    fi
done

if [ ${#differing[@]} -gt 0 ]; then
    echo "check-format: ${#differing[@]} of ${#files[@]} files differ from $formatter's layout:" >&2
    printf '  %s\n' "${differing[@]}" >&2
    echo "fix with: $formatter -i --style=file <file>..." >&2
    exit 1
fi
echo "check-format: ${#files[@]} files formatted"
