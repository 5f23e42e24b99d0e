#!/usr/bin/env bash
# Compiler launcher of the fuzzing build (FLOAT_FUZZ): runs the compiler with
# every path into the checkout or the build tree made relative to the build
# tree, so that the fuzz binaries hold no folder name.
#   fuzz-relpath-cc.sh SOURCE_DIR BUILD_DIR COMPILER ARGS...
# Ninja runs each command in BUILD_DIR, where CMake keeps a link named src to
# SOURCE_DIR: SOURCE_DIR/x becomes src/x and BUILD_DIR/x becomes x.
# Why: the compiler writes the paths it is given into the binary (ASan's
# module names, UBSan's source locations and the type names of unnamed
# structs, __FILE__), -ffile-prefix-map rewrites only some of them, and a
# folder name of another length moves the program's constants and data,
# whose addresses libFuzzer's comparison tracing feeds into new inputs.
set -eu
src=$1
build=$2
shift 2
args=()
for a in "$@"; do
  # The build tree first: it may lie inside the checkout. A path may also
  # end an argument (-I<checkout>).
  case $a in *"$build") a=${a%"$build"}. ;; *"$src") a=${a%"$src"}src ;; esac
  a=${a//"$build"\//}
  a=${a//"$src"\//src/}
  args+=("$a")
done
exec "${args[@]}"
