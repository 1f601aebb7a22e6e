// The "sound" library: its command table, constants, object lists and GetAttribute's
// hooks for SAMPLE and MUSIC objects, answered through the sound library's run-time tags.
#pragma once

struct VMState;

int sound_lib_init(VMState* vm);
// Shut-down: stops every channel and closes the channel table.
void sound_lib_free(VMState* vm);
