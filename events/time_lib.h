// The "time" library: its command table, constants, init and shut-down.
#pragma once

#include <cstdint>

struct VMState;

int time_lib_init(VMState* vm);
// Frees every stopwatch timer.
void time_lib_free(VMState* vm);

// The date commands (time_dates_lib.cpp).
int cmd_get_date(VMState* vm);
int cmd_get_time(VMState* vm);
int cmd_get_weekday(VMState* vm);
int cmd_get_date_num(VMState* vm);
int cmd_compare_dates(VMState* vm);
int cmd_get_timestamp(VMState* vm);
int cmd_get_time_zone(VMState* vm);
int cmd_timestamp_to_date(VMState* vm);
int cmd_date_to_timestamp(VMState* vm);
int cmd_parse_date(VMState* vm);
int cmd_make_date(VMState* vm);
int cmd_date_to_utc(VMState* vm);
int cmd_utc_to_date(VMState* vm);
int cmd_validate_date(VMState* vm);

// The stopwatch and waiting commands (time_stopwatch_lib.cpp).
int cmd_wait(VMState* vm);
int cmd_sleep(VMState* vm);
int cmd_get_timer(VMState* vm);
int cmd_pause_timer(VMState* vm);
int cmd_resume_timer(VMState* vm);
int cmd_start_timer(VMState* vm);
int cmd_stop_timer(VMState* vm);
int cmd_wait_timer(VMState* vm);
int cmd_reset_timer(VMState* vm);
int cmd_timer_elapsed(VMState* vm);
int cmd_set_timer_elapse(VMState* vm);

// An optional truth argument: absent or Nil gives def; nil, 0 and "" are false.
int time_opt_truth(VMState* vm, int index, int def);
// An optional number argument cut to an integer: absent or Nil gives def.
int32_t time_opt_int(VMState* vm, int index, int32_t def);
