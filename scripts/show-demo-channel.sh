#!/usr/bin/env bash
# Drives the viewer under Xvfb as a user would for the run command's
# screenshot: waits for its window, expands the channel tree, selects the
# Application log, selects the newest event, and writes a screenshot.
# Usage: show-demo-channel.sh PNG   (DISPLAY set to the viewer's display)
set -u
shot=$1
win=
for _ in $(seq 1 150); do
  win=$(xdotool search --name '^Tarnwick$' 2>/dev/null | head -n1)
  [ -n "$win" ] && break
  sleep 0.2
done
[ -n "$win" ] || exit 1
sleep 2
# The tree: click its root, expand everything, go to the last item (System
# under Windows Logs) and up past Setup, Security and ForwardedEvents to
# Application.
xdotool mousemove --window "$win" 60 58 click 1
sleep 0.3
xdotool key KP_Multiply
sleep 0.5
xdotool key End Up Up Up Up
sleep 3
# The second newest event (the newest of the demo source, whose message is registered).
xdotool mousemove --window "$win" 330 127 click 1
sleep 2
import -window root "$shot"
