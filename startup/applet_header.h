// The header pre-scan of the applet to run: before the applet is read in full, its
// magic is checked and the header strings (title, version ...) are taken for the
// progress display.
#pragma once

struct RunState;
struct AppletSettings;

// 0, ERR_FILEEXIST (path as error argument), ERR_READ (shorter than the magic) or
// ERR_NOAPPLET. Unless the run is quiet the header strings are read into the applet
// settings.
int applet_read_header(RunState* rs, AppletSettings* as);
