// Script tables for the option readers' tests: numbers, texts and tables of fields and
// list items (list items from index 0), pushed onto a VM stack.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vm/vm_api.h"

namespace options_table {

// An option value: a number, a text, or a table of fields and list items (from index 0).
struct Value;
using Field = std::pair<std::string, Value>;
struct Value {
    std::variant<double, std::string, std::vector<Field>> v;
    std::vector<Value> items;
    Value(double d) : v(d) {}
    Value(int i) : v(static_cast<double>(i)) {}
    Value(const char* s) : v(std::string(s)) {}
    Value(std::string s) : v(std::move(s)) {}
    explicit Value(std::vector<Field> f) : v(std::move(f)) {}
    static Value list(std::vector<Value> items) {
        Value t(std::vector<Field>{});
        t.items = std::move(items);
        return t;
    }
};

inline Value tab(std::vector<Field> fields) { return Value(std::move(fields)); }
inline Value lst(std::vector<Value> items) { return Value::list(std::move(items)); }

inline void push(VMState* vm, const Value& value) {
    if (auto* d = std::get_if<double>(&value.v)) return vm_push_number(vm, *d);
    if (auto* s = std::get_if<std::string>(&value.v)) return vm_push_lstring(vm, s->data(), s->size());
    vm_new_table(vm);
    for (const Field& f : std::get<std::vector<Field>>(value.v)) {
        vm_push_string(vm, f.first.c_str());
        push(vm, f.second);
        vm_raw_set(vm, -3);
    }
    for (size_t i = 0; i < value.items.size(); ++i) {
        push(vm, value.items[i]);
        vm_raw_set_index(vm, -2, static_cast<int>(i));
    }
}

}  // namespace options_table
