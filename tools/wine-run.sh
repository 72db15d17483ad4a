#!/usr/bin/env bash
# Runs a Windows program of the cross build under Wine, headless: the
# cross-compiling emulator of cmake/toolchain-mingw64.cmake, so CTest runs
# every test program through it.
#   tools/wine-run.sh build/windows/bin/orvane.exe version
# WINEPREFIX defaults to a throwaway prefix of this user; tools/test.d/
# 50-windows.sh sets its own and keeps one wineserver running meanwhile
# (wineserver -p), so that no program waits for a server to start.
set -euo pipefail
export WINEPREFIX=${WINEPREFIX:-${TMPDIR:-/tmp}/orvane-wine-$(id -u)}
export WINEDEBUG=-all
# No Mono or Gecko installation, and no crash debugger: a program that
# crashes fails with its exception code instead of waiting in winedbg (or
# exiting 0).
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export WINEARCH=win64
export DISPLAY=
exec wine "$@"
