// Time values {seconds, microseconds} and their arithmetic.
#pragma once

#include "platform/os.h"

void time_add(TimeValue* a, const TimeValue* b);  // a := a + b
void time_sub(TimeValue* a, const TimeValue* b);  // a := a - b (unsigned seconds)
int time_cmp(const TimeValue* a, const TimeValue* b);  // -1, 0 or 1
