# The remote terminal's keystroke round trip, driven on a pseudo-terminal.
add_executable(keystroke keystroke.cc)
