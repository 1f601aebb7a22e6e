/* The entry points every plain library test plugin has in the same form: no work on
   close, the commands and constants of its tables g_commands and g_constants in the
   script table `base`, nothing to set up or free per script state. */
#pragma once

#include "plugins/plugin_api.h"

#define GX_TEST_LIBRARY_ENTRIES(base)                                               \
    GXP_EXPORT void gxp_ClosePlugin(void) {}                                        \
    GXP_EXPORT const char* gxp_GetBaseTable(void) { return base; }                  \
    GXP_EXPORT GxpCommandEntry* gxp_GetCommands(void) { return g_commands; }        \
    GXP_EXPORT GxpConstantEntry* gxp_GetConstants(void) { return g_constants; }     \
    GXP_EXPORT int gxp_InitLibrary(struct VMState* L) {                             \
        (void)L;                                                                    \
        return 0;                                                                   \
    }                                                                               \
    GXP_EXPORT void gxp_FreeLibrary(struct VMState* L) { (void)L; }
