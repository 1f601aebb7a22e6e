#pragma once
// The SIGINT/SIGTERM note as a descriptor, for the platform's own blocking waits (a
// serial read) that do not go through os_gui_wait: it becomes readable when one of the
// signals asks to end the program and stays so until the request is taken
// (os_input_take_quit), so a wait that sees it leaves the request in place for the
// event loop. -1 until the handlers are installed (os_input_init).
int linux_quit_signal_fd();
