#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Kept for the scripts that still source it: the shared functions live in scripts/lib.sh.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
