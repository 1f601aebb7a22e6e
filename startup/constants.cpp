// Constants declared at start-up.
#include "startup/constants.h"

#include <cctype>

#include "base/error_codes.h"
#include "runtime/errors.h"
#include "startup/options.h"
#include "vm/vm_labels.h"

int startup_register_constants(VMState* vm) {
    // The running platform: this build is its own, 64-bit little-endian Linux.
    static const ConstantEntry kConstants[] = {
        {"GX_LINUX", nullptr, 1},    {"GX_LITTLE_ENDIAN", nullptr, 1}, {"GX_64BIT", nullptr, 1},
        {"CR_RUNNING", nullptr, 0},  {"CR_SUSPENDED", nullptr, 1},     {"CR_DEAD", nullptr, 2},
        {"GX_VERSION", nullptr, 10}, {"GX_REVISION", nullptr, 0},
        {nullptr, nullptr, 0},
    };
    // A library may have declared some of them already; those keep their value.
    vm_register_default_constants(vm, kConstants);
    return 0;
}

bool startup_find_constant(VMState* vm, const std::string& name, bool* is_string, double* number,
                           std::string* text) {
    const char* t = nullptr;
    double v = 0;
    // On an unknown name the three outputs stay untouched.
    if (!vm_find_constant(vm, name.c_str(), &t, &v)) return false;
    *is_string = t != nullptr;
    *number = v;
    // Written for string constants only; for a number the caller's text keeps its old content.
    if (t) *text = t;
    return true;
}

// SETCONSTANTS: "a|b=2|c=[text]" defines a = 1, b = 2 and the string constant c; in a
// bracketed text "[[" stands for "[" and "]]" for "]".
int startup_set_constants(VMState* vm, const char* text) {
    if (!text || !*text) return ERR_ARGS;
    const char* p = text;
    auto skip_blanks = [&] {
        while (*p == ' ' || *p == '\t') ++p;
    };
    while (true) {
        skip_blanks();
        // Checked for each entry, so a name can't start with a digit and "a||b" fails at the
        // second bar. The cast keeps bytes above 127 valid for isalpha.
        if (!(std::isalpha(static_cast<unsigned char>(*p)) || *p == '_')) return ERR_ARGS;
        std::string name;
        while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_' || *p == '!' || *p == '$') {
            // Names are folded to lower case, so "Abc" and "abc" are the same constant.
            name += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
            ++p;
            // The 64th character is refused, so the longest name has 63.
            if (name.size() >= 64) return ERR_ARGS;
        }
        skip_blanks();
        // A name without "=" keeps this 1.
        ConstantEntry entry{nullptr, nullptr, 1};
        std::string value_text;
        if (*p == '=') {
            ++p;
            skip_blanks();
            if (*p == '[') {
                ++p;
                // Copies up to a single "]": "[a[[b]]c]" gives the text a[b]c. A lone "[" inside,
                // or the end of the text before the closing bracket, is ERR_ARGS.
                while (true) {
                    if (*p == 0) return ERR_ARGS;
                    if (*p == '[') {
                        if (p[1] != '[') return ERR_ARGS;
                        value_text += '[';
                        p += 2;
                    } else if (*p == ']') {
                        if (p[1] == ']') {
                            value_text += ']';
                            p += 2;
                        } else {
                            ++p;
                            break;
                        }
                    } else {
                        value_text += *p++;
                    }
                }
                // Borrowed from value_text, which lives until this pass ends, after the
                // registration below.
                entry.text = value_text.c_str();
            } else {
                int used = 0, err = 0;
                entry.number = parse_number_text(p, &used, &err);
                if (err) return err;
                p += used;
            }
            skip_blanks();
        }
        const char* t = nullptr;
        double v = 0;
        // Earlier entries are registered by now, so "a|A" fails on its second name too.
        if (vm_find_constant(vm, name.c_str(), &t, &v)) {
            set_error_arg_string(name.c_str());
            return ERR_CSTDOUBLEDEF;
        }
        entry.name = name.c_str();
        // The entry with the null name ends the list.
        ConstantEntry list[2] = {entry, {nullptr, nullptr, 0}};
        vm_register_constants(vm, list, 0);
        if (*p == 0) return 0;
        // This entry is already registered: "a=2 x" returns ERR_ARGS but leaves a defined.
        if (*p != '|') return ERR_ARGS;
        ++p;
        // A bar must be followed by another entry, so "a|" is an error.
        if (*p == 0) return ERR_ARGS;
    }
}
