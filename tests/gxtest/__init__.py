"""What the script tests share: script runs through the real programs, program copies
with a Plugins folder, display snapshots and their pixels, and the Xvfb wrapper."""
