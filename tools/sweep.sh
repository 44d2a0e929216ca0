#!/usr/bin/env bash
# Runs the tests of the test build labelled "sweep": the long halves of the
# outside-tool comparisons of which tools/test.sh (and CI) runs a fixed
# sample.
#
#   tools/sweep.sh [CTEST OPTIONS...]
exec bash "$(dirname "$0")/test.sh" --sweep "$@"
