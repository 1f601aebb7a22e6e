// The display pump (see display_pump.h).
#include "display/display_pump.h"

#include "display/display.h"
#include "display/frame_queue.h"
#include "platform/os_display.h"
#include "screen/display_blit.h"
#include "screen/window_dispatch.h"

DisplayPumpHooks g_display_pump_hooks;

namespace {

void hand_on(const OsDisplayEvent* event, void*)
{
    display_window_event(event);
    if (g_display_pump_hooks.window_event) g_display_pump_hooks.window_event(event);
}

}  // namespace

int display_pump_pass(VMState* vm)
{
    screen_pump(hand_on, nullptr);
    // Frames video threads posted since the last pass are drawn before the presents
    // (an error of a video layer leaves the rest of that queue undrawn, nothing more).
    display_drain_all_frame_queues(vm);
    if (g_display_pump_hooks.after_pass) g_display_pump_hooks.after_pass(vm);
    const int presented = display_present_all();
    // a display recording writes the frames its clock asks for
    if (g_display_record_hooks.tick) g_display_record_hooks.tick();
    return presented;
}

int display_present_all()
{
    // The sprite moves of the frame are composed and shown once, now.
    displays_show_pending();
    return screen_present_all();
}
