#!/usr/bin/env bash
# The end-to-end tests of the Windows program under Wine; filled in as they are built.
echo "e2e-wine: no end-to-end tests yet"
