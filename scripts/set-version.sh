#!/usr/bin/env bash
# Sets the program's version: set-version.sh 1.6.0. It is written once, in the project() call
# of CMakeLists.txt, from which the build hands it to the shell, the service and the page; npm's
# package.json and package-lock.json get a copy (CMake refuses to configure while they differ).
set -euo pipefail
cd "$(dirname "$0")/.."
version=${1:?usage: set-version.sh MAJOR.MINOR.PATCH}
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "not a version: $version (MAJOR.MINOR.PATCH)" >&2; exit 1; }
sed -i -E "s/^(project\(corvina VERSION )[0-9]+\.[0-9]+\.[0-9]+/\1$version/" CMakeLists.txt
grep -q "^project(corvina VERSION $version " CMakeLists.txt || { echo "CMakeLists.txt: no project(corvina VERSION ...) line" >&2; exit 1; }
npm version "$version" --no-git-tag-version --allow-same-version >/dev/null
echo "version $version: CMakeLists.txt, package.json, package-lock.json"
