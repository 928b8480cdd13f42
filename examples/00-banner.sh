#!/usr/bin/env bash
# Lists the programs built so far.
ls "$BIN"
