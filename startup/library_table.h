// The program's built-in libraries, in registration order.
#pragma once

#include "runtime/library_registry.h"

enum { LIBRARY_REGISTRY_ROWS = 35 };
extern const LibraryEntry g_library_registry[LIBRARY_REGISTRY_ROWS];
