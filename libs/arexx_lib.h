// The "arexx" library: the command names of message-port scripting on systems that have
// it, so that scripts written for them load; here every command reports that the feature
// is not supported.
#pragma once

struct VMState;

int arexx_lib_init(VMState* vm);
