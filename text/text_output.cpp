// Text output: Print, NPrint, TextOut and the text_output driver.
#include "text/text_output.h"

#include "base/error_codes.h"
#include "runtime/handler_helpers.h"

int text_output(VMState*, int32_t, Layer*, TextParams*, int32_t, int, int32_t, TransformSpec*, DrawAttrs*, uint32_t,
                TextImage*)
{
    return ERR_UNIMPLCMD;
}

int text_print_string(VMState*, const char*, int, int) { return ERR_UNIMPLCMD; }
int text_print_args(VMState*, int) { return ERR_UNIMPLCMD; }

int cmd_print(VMState* vm) { return cmd_not_built(vm); }
int cmd_nprint(VMState* vm) { return cmd_not_built(vm); }
int cmd_text_out(VMState* vm) { return cmd_not_built(vm); }
