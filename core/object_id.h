// The identifier of every script object: a number chosen by the script, or, for an
// object created with Nil as its identifier, the object's own address (number 0).
#pragma once

#include <stdint.h>

struct ObjectId {
    int32_t number;
    void* pointer;
};

static_assert(sizeof(ObjectId) == 16, "ObjectId is a 16-byte record");

inline bool object_id_equal(const ObjectId& a, const ObjectId& b) {
    return a.number == b.number && a.pointer == b.pointer;
}
