#!/bin/sh
# The files shipped beside kiv-exporter: the Prometheus rules pass
# promtool's check and their own unit test (rules_test.yml), and the init
# script is valid sh. Exit 77 (a skip) without promtool.
set -e
src=$1
sh -n "$src/router/exporter/kiv-exporter.init"
if ! command -v promtool >/dev/null; then
  echo "promtool is not installed (scripts/setup test installs prometheus)"
  exit 77
fi
promtool check rules "$src/router/exporter/kiv-exporter.rules.yml"
promtool test rules "$src/tests/exporter/rules_test.yml"
