#!/usr/bin/env bash
# The plugin in README.md is examples/plugin/plugin.cpp, which CI compiles
# and runs against every install: the README's copy must not drift from it.
#   readme_snippet_test.sh SOURCE-DIR
set -u
snippet=$(sed -n '/^```cpp$/,/^```$/p' "$1/README.md" | sed '1d;$d')
[[ -n $snippet ]] || { echo "README.md has no C++ block"; exit 1; }
diff -u "$1/examples/plugin/plugin.cpp" <(printf '%s\n' "$snippet") ||
    { echo "the plugin in README.md differs from examples/plugin/plugin.cpp"; exit 1; }
