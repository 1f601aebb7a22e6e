// The "time" library: the command table and constants in their fixed order. The
// stopwatch and waiting commands live in stopwatch.cpp, the date commands in dates.cpp.
#include "events/time_lib.h"

#include "events/dates.h"
#include "events/event_attr_get.h"
#include "events/stopwatch.h"
#include "runtime/library_registry.h"
#include "runtime/object_registry.h"
#include "vm/vm_labels.h"

namespace {

// The table ends in a row of null pointers. A new command goes above that row, and the row count
// in the check below must grow with it.
const CommandEntry kTimeCommands[] = {
    {"Wait", cmd_wait},
    {"Sleep", cmd_sleep},
    {"GetDate", cmd_get_date},
    {"GetTime", cmd_get_time},
    {"GetWeekday", cmd_get_weekday},
    {"GetDateNum", cmd_get_date_num},
    {"GetTimer", cmd_get_timer},
    {"PauseTimer", cmd_pause_timer},
    {"ResumeTimer", cmd_resume_timer},
    {"StartTimer", cmd_start_timer},
    {"StopTimer", cmd_stop_timer},
    {"WaitTimer", cmd_wait_timer},
    {"ResetTimer", cmd_reset_timer},
    {"CompareDates", cmd_compare_dates},
    {"GetTimestamp", cmd_get_timestamp},
    {"GetTimeZone", cmd_get_time_zone},
    {"TimestampToDate", cmd_timestamp_to_date},
    {"DateToTimestamp", cmd_date_to_timestamp},
    {"ParseDate", cmd_parse_date},
    {"MakeDate", cmd_make_date},
    {"DateToUTC", cmd_date_to_utc},
    {"UTCToDate", cmd_utc_to_date},
    {"ValidateDate", cmd_validate_date},
    {"TimerElapsed", cmd_timer_elapsed},
    {"SetTimerElapse", cmd_set_timer_elapse},
    {nullptr, nullptr},
};
// The check counts rows, end row included, so adding or dropping a command stops the build until
// the number is changed too.
static_assert(sizeof kTimeCommands / sizeof kTimeCommands[0] == 26, "25 commands and the end row");

// The numbers repeat from group to group: SECONDS, DATEYEAR, DATELOCALNATIVE and TIMESTAMP_START
// are all 0. A value therefore has a meaning only for the argument its group belongs to.
const ConstantEntry kTimeConstants[] = {
    {"SECONDS", nullptr, 0},
    {"MILLISECONDS", nullptr, 1},
    {"TICKS", nullptr, 2},
    {"DATEYEAR", nullptr, 0},
    {"DATEMONTH", nullptr, 1},
    {"DATEDAY", nullptr, 2},
    {"DATETIME", nullptr, 3},
    {"DATELOCALNATIVE", nullptr, 0},
    {"DATELOCAL", nullptr, 1},
    {"DATEUTC", nullptr, 2},
    {"TIMESTAMP_START", nullptr, 0},
    {"TIMESTAMP_UNIX", nullptr, 1},
    {"TIMESTAMP_RAW", nullptr, 2},
    {nullptr, nullptr, 0},
};

}  // namespace

// The first step that returns a nonzero code ends the init, and that code becomes the result; the
// steps after it do not run.
int time_lib_init(VMState* vm) {
    if (int rc = register_library_commands(vm, kTimeCommands, "time")) return rc;
    vm_register_static_constants(vm, kTimeConstants);
    if (int rc = objreg_register_attr(OBJTYPE_TIMER, stopwatch_timer_attribute)) return rc;
    // The code from registering the timer list is the result of the whole init.
    return objreg_register_list_once(&g_stopwatch_timers);
}

void time_lib_free(VMState* vm) { time_free_all(vm); }
