// gxc-dump <script>: compiles the script and prints the disassembly of the main function
// and every function nested in it; a compile error is printed with its code and line.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "compiler/compiler.h"
#include "vm/vm_func.h"
#include "vm/vm_interp.h"
#include "vm/vm_state.h"
#include "vm/vm_value.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: gxc-dump <script>\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "gxc-dump: cannot open %s\n", argv[1]);
        return 1;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    VMState* L = vm_open();
    if (!L) return 1;
    int line = 0;
    int rc = compile_script(L, text.data(), text.size(), argv[1], &line);
    if (rc != 0) {
        std::fprintf(stderr, "%s:%d: error %d\n", argv[1], line, rc);
        vm_close(L);
        return 1;
    }
    const VMValue* fn = vm_index_address(L, -1);
    std::string out;
    vm_disassemble(val_closure(fn)->p, out);
    std::fputs(out.c_str(), stdout);
    vm_close(L);
    return 0;
}
