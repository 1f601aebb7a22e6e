/*
 * Keeps one linked list of nodes in which a node stands for a library's object list, a named
 * plugin type or an attribute hook. The searches walk it in registration order and reach objects
 * through the stored head pointer, so they see whatever the library's list holds at that moment.
 * The counter for plugin type numbers is shared beside the list, and freeing the nodes resets it
 * too.
 */
#include "runtime/object_registry.h"

#include <cstring>
#include <new>

#include "base/error_codes.h"
#include "runtime/errors.h"

namespace {
ObjectTypeList* g_nodes = nullptr;
int32_t g_next_plugin_type = OBJTYPE_FIRST_PLUGIN;
}  // namespace

// Without a name, attr, foreign and out_type are ignored and no type number is used. With a name,
// the counter supplies the number: the first type gets 65, the next 66. A failed allocation
// returns 1000 before a number is taken.
int objreg_register_type(ObjectHeader** head, const char* name, ObjectAttrFunction attr, int32_t* out_type,
                         uint32_t foreign) {
    auto* node = new (std::nothrow) ObjectTypeList{};
    if (!node) return 1000;
    node->head = head;
    if (name) {
        size_t n = std::strlen(name);
        node->name = new (std::nothrow) char[n + 1];
        if (!node->name) {
            delete node;
            return 1000;
        }
        std::memcpy(node->name, name, n + 1);
        node->attr = attr;
        node->foreign = foreign;
        node->type = g_next_plugin_type++;
        if (out_type) *out_type = node->type;
    }
    ObjectTypeList** p = &g_nodes;
    while (*p) p = &(*p)->next;
    *p = node;
    return 0;
}

int objreg_register_list(ObjectHeader** head) { return objreg_register_type(head, nullptr, nullptr, nullptr, 0); }

// Heads are compared by address. A head listed twice would make objreg_count count its objects
// twice.
int objreg_register_list_once(ObjectHeader** head) {
    for (const ObjectTypeList* n = g_nodes; n; n = n->next)
        if (n->head == head) return 0;
    return objreg_register_list(head);
}

int objreg_register_attr(int32_t type, ObjectAttrHook hook) {
    // The duplicate scan also finds the tail: without a match, p ends at the last next field,
    // where the new node is linked.
    ObjectTypeList** p = &g_nodes;
    for (; *p; p = &(*p)->next)
        if ((*p)->hook == hook && (*p)->type == type) return 0;
    auto* node = new (std::nothrow) ObjectTypeList{};
    if (!node) return 1000;
    node->type = type;
    node->hook = hook;
    *p = node;
    return 0;
}

int objreg_call_attr_hooks(VMState* vm, int32_t type, int attribute, int* asked) {
    for (const ObjectTypeList* n = g_nodes; n; n = n->next) {
        if (!n->hook || n->type != type) continue;
        *asked = 1;
        const int r = n->hook(vm, attribute);
        if (r != OBJATTR_PASS) return r;
    }
    return OBJATTR_PASS;
}

ObjectHeader* objlist_find(ObjectHeader* head, const ObjectId& id) {
    for (ObjectHeader* h = head; h; h = h->next)
        if (object_id_equal(h->id, id)) return h;
    return nullptr;
}

int objlist_not_found(const ObjectId& id, int numbered_code) {
    if (id.pointer) return ERR_FINDARRAY;
    set_error_arg_number(id.number);
    return numbered_code;
}

int objreg_count(uint32_t type) {
    int count = 0;
    for (const ObjectTypeList* n = g_nodes; n; n = n->next)
        if (n->head)
            for (const ObjectHeader* h = *n->head; h; h = h->next)
                if (h->type == type) ++count;
    return count;
}

ObjectHeader* objreg_find(uint32_t type, const ObjectId& id) {
    for (const ObjectTypeList* n = g_nodes; n; n = n->next)
        if (n->head)
            for (ObjectHeader* h = *n->head; h; h = h->next)
                if (h->type == type && object_id_equal(h->id, id)) return h;
    return nullptr;
}

int objreg_type_of_pointer(const void* pointer) {
    // Null is refused first, because it would match an object whose identifier holds no pointer.
    if (!pointer) return -1;
    for (const ObjectTypeList* n = g_nodes; n; n = n->next)
        if (n->head)
            for (const ObjectHeader* h = *n->head; h; h = h->next)
                if (h->id.pointer == pointer) return static_cast<int>(h->type);
    return -1;
}

const ObjectTypeList* objreg_nodes() { return g_nodes; }
int32_t objreg_next_plugin_type() { return g_next_plugin_type; }

void objreg_free_all(VMState*) {
    while (g_nodes) {
        ObjectTypeList* n = g_nodes->next;
        delete[] g_nodes->name;
        delete g_nodes;
        g_nodes = n;
    }
    g_next_plugin_type = OBJTYPE_FIRST_PLUGIN;
}
