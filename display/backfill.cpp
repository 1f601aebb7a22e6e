// Backfills (see backfill.h).
#include "display/backfill.h"

#include "base/error_codes.h"
#include "display/display.h"

int display_render_backfill(VMState*, FillSpec*, Bitmap*, int32_t, int32_t, Bitmap*, ImageSource*, int) { return 0; }
int display_backfill_wanted(const Display*, BackfillSpec*) { return 0; }
int display_build_backfill_picture(VMState*, Display*, const BackfillSpec&, int32_t* top) { *top = 0; return 0; }
int display_create_backfill(VMState*, Display*, const BackfillSpec&) { return 0; }
int display_open_backfill(VMState*, Display*) { return 0; }
void display_free_backfill_objects(VMState*, Display*) {}
void display_close_backfill_window(Display*) {}
int display_grab_desktop(Display*) { return ERR_GRABSCREEN; }
Bitmap* display_grabbed_desktop() { return nullptr; }
void display_free_grabbed_desktop() {}
void display_clear_borders(Display*) {}
