// The X errors the program survives (defined with libX11's table in x11_lib.cpp).
//
// Threads: any.
#pragma once

// Makes an event sent to a window that was just destroyed harmless: the X server refuses
// it with BadWindow, which Xlib's default handler (the one SDL's hands on to) answers by
// ending the program with status 1. SDL wakes its event wait from other threads with an
// event sent to a window over a connection of its own, and that window may be one the
// main thread is destroying at that moment (a dialog just closed). Every other error
// goes to the handler in place before. Called before SDL's X11 video starts (SDL hands
// unexpected errors to the handler it found, and puts it back when it ends, before its
// last connection closes); nothing without libX11.
void x11_survive_sends_to_vanished_windows();
