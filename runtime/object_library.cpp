/*
 * Gives scripts the commands that query registered objects and attach named values to them, plus
 * list routines for setting, clearing, copying and freeing such values. The values live in the
 * VM's registry, while an object's user_data list holds a key and a registry reference for each,
 * so an item and its reference must be made and released together. Most handlers find their object
 * through find_object, work on it, and return either the number of results pushed or an error
 * code. object_lib_init has to run on a VM before its scripts can use these commands and the type
 * and attribute constants.
 */
#include "runtime/object_library.h"
#include "core/number_conv.h"

#include "core/text_encoding.h"

#include <cstring>
#include <new>
#include <string>

#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/library_registry.h"
#include "runtime/object_types.h"
#include "runtime/tags.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_labels.h"

// The code here only reads these hooks. A null entry makes its command fail with
// ERR_UNSUPPORTEDFEAT; otherwise the hook's return value becomes the command's own, so it must be
// a result count or an error code.
ObjectLibHooks g_object_lib_hooks;

namespace {

// The key's bytes and their ending zero share the item's block, so one operator delete frees both.
// A null result leaves the reference with the caller, who must release it.
ObjectDataItem* new_item(const char* key, uint32_t ref) {
    size_t n = std::strlen(key);
    void* mem = ::operator new(sizeof(ObjectDataItem) + n, std::nothrow);
    if (!mem) return nullptr;
    auto* item = static_cast<ObjectDataItem*>(mem);
    item->next = nullptr;
    item->ref = ref;
    std::memcpy(item->key, key, n + 1);
    return item;
}

// Keys match ignoring case. objdata_set and cmd_copy_object_data look here before they append,
// which keeps keys that differ only in case from sharing a list.
ObjectDataItem* find_item(ObjectDataItem* list, const char* key) {
    for (ObjectDataItem* i = list; i; i = i->next)
        if (text_casecmp(i->key, key) == 0) return i;
    return nullptr;
}

// Walks to the last null link, which is the list head itself when the list is empty, so insertion
// order is kept. The item's next must already be null, as new_item leaves it.
void append_item(ObjectDataItem** list, ObjectDataItem* item) {
    while (*list) list = &(*list)->next;
    *list = item;
}

// References a pushed copy, so the caller's own stack slot stays in place. The caller owns the
// result until an item stores it or vm_unref releases it.
int new_ref_to(VMState* vm, int index) {
    vm_push_value(vm, index);
    return vm_ref(vm, VM_REGISTRY_INDEX);
}

// Types whose count cmd_get_attribute takes straight from the registry. For a built-in type left
// out, such as OBJTYPE_LAYER, the count request goes to the attribute hooks.
bool type_has_count(int type) {
    static const int kTypes[] = {
        OBJTYPE_BGPIC,      OBJTYPE_SAMPLE,     OBJTYPE_BRUSH,      OBJTYPE_ANIM,       OBJTYPE_TEXTOBJECT,
        OBJTYPE_DISPLAY,    OBJTYPE_SPRITE,     OBJTYPE_MUSIC,      OBJTYPE_CLIPREGION, OBJTYPE_POINTER,
        OBJTYPE_ASYNCDRAW,  OBJTYPE_MEMORY,     OBJTYPE_FONT,       OBJTYPE_FILE,       OBJTYPE_DIRECTORY,
        OBJTYPE_VECTORPATH, OBJTYPE_VIDEO,      OBJTYPE_MOVELIST,   OBJTYPE_ANIMSTREAM, OBJTYPE_TIMER,
        OBJTYPE_CLIENT,     OBJTYPE_SERVER,     OBJTYPE_UDPOBJECT,  OBJTYPE_MENU,       OBJTYPE_ICON,
        OBJTYPE_SERIAL,     OBJTYPE_ASYNCOBJ,   OBJTYPE_PALETTE,    OBJTYPE_CONSOLEWINDOW,
    };
    for (int t : kTypes)
        if (t == type) return true;
    return false;
}

// The object named by the type and identifier arguments at index and index + 1, or an
// error code with its argument recorded.
int find_object(VMState* vm, int index, ObjectHeader** out) {
    int type = vm_check_int32(vm, index);
    if (type == OBJTYPE_LAYER) return ERR_NOLAYERS;  // layers are served by the display library
    ObjectId id{};
    get_object_id_arg(&id, vm, index + 1);
    ObjectHeader* h = objreg_find(static_cast<uint32_t>(type), id);
    if (!h) return ERR_FINDARRAY;
    *out = h;
    return 0;
}

// Null and the empty string both come back as null, which the callers turn into ERR_WRONGUSAGE, so
// no command stores data under an empty key.
const char* check_key(VMState* vm, int index) {
    const char* key = vm_check_string(vm, index, nullptr);
    return (key && *key) ? key : nullptr;
}

int cmd_get_object_type(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    // Only a light pointer will do here: a number identifier is looked up together with a type,
    // and the type is what is being asked for.
    void* p = vm_type(vm, 1) == VT_POINTER ? vm_to_pointer(vm, 1) : nullptr;
    if (!p) vm_check_pointer(vm, 1);
    vm_push_number(vm, objreg_type_of_pointer(p));
    return 1;
}

int cmd_get_object_data(VMState* vm) {
    check_arg_count(vm, 3, 3, 0, 0);
    ObjectHeader* h = nullptr;
    if (int e = find_object(vm, 1, &h)) return e;
    const char* key = check_key(vm, 3);
    if (!key) return ERR_WRONGUSAGE;
    ObjectDataItem* item = find_item(h->user_data, key);
    if (!item) {
        set_error_arg_string(key);
        return ERR_FINDOBJECTDATA;
    }
    // The reference is the value's index in the registry table, so this raw read pushes the stored
    // value as the single result.
    vm_raw_get_index(vm, VM_REGISTRY_INDEX, static_cast<int>(item->ref));
    return 1;
}

int cmd_set_object_data(VMState* vm) {
    check_arg_count(vm, 4, 4, 0, 0);
    ObjectHeader* h = nullptr;
    if (int e = find_object(vm, 1, &h)) return e;
    const char* key = check_key(vm, 3);
    if (!key) return ERR_WRONGUSAGE;
    // Argument 4 is the value to store. The 0 that objdata_set returns on success also serves as
    // the count of results.
    return objdata_set(vm, key, 4, &h->user_data);
}

int cmd_clear_object_data(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    ObjectHeader* h = nullptr;
    if (int e = find_object(vm, 1, &h)) return e;
    // Without a key, or with nil for it, the whole list goes, and an already empty list is no
    // error. A named key that is not found is one.
    if (vm_get_top(vm) < 3 || vm_is_nil(vm, 3)) {
        objdata_free_all(vm, &h->user_data);
        return 0;
    }
    const char* key = check_key(vm, 3);
    if (!key) return ERR_WRONGUSAGE;
    if (!objdata_clear(vm, &h->user_data, key)) {
        set_error_arg_string(key);
        return ERR_FINDOBJECTDATA;
    }
    return 0;
}

int cmd_have_object_data(VMState* vm) {
    check_arg_count(vm, 3, 3, 0, 0);
    ObjectHeader* h = nullptr;
    if (int e = find_object(vm, 1, &h)) return e;
    const char* key = check_key(vm, 3);
    if (!key) return ERR_WRONGUSAGE;
    vm_push_number(vm, find_item(h->user_data, key) ? 1 : 0);
    return 1;
}

int cmd_copy_object_data(VMState* vm) {
    check_arg_count(vm, 4, 5, 0, 0);
    ObjectHeader* src = nullptr;
    ObjectHeader* dst = nullptr;
    if (int e = find_object(vm, 1, &src)) return e;
    if (int e = find_object(vm, 3, &dst)) return e;
    // Overwriting is the default; passing 0 as argument 5 keeps values the target already has
    // under the same key.
    bool overwrite = vm_get_top(vm) < 5 || vm_is_nil(vm, 5) || vm_check_number(vm, 5) != 0;
    if (src == dst) return 0;
    for (ObjectDataItem* i = src->user_data; i; i = i->next) {
        ObjectDataItem* t = find_item(dst->user_data, i->key);
        if (t && !overwrite) continue;
        // The target gets a reference of its own instead of the source's number, so clearing the
        // data of one object later leaves the other's entry valid.
        vm_raw_get_index(vm, VM_REGISTRY_INDEX, static_cast<int>(i->ref));
        int ref = vm_ref(vm, VM_REGISTRY_INDEX);
        if (t) {
            vm_unref(vm, VM_REGISTRY_INDEX, static_cast<int>(t->ref));
            t->ref = static_cast<uint32_t>(ref);
        } else {
            ObjectDataItem* n = new_item(i->key, static_cast<uint32_t>(ref));
            // Items copied before a failure stay in the target; just the reference that found no
            // item to hold it is released.
            if (!n) {
                vm_unref(vm, VM_REGISTRY_INDEX, ref);
                return ERR_MEM;
            }
            append_item(&dst->user_data, n);
        }
    }
    return 0;
}

int cmd_get_objects(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    int type = vm_check_int32(vm, 1);
    // The table must be on the stack top before objreg_push_list fills it. The script receives the
    // table first, then the number of entries.
    vm_new_table(vm);
    int n = objreg_push_list(vm, static_cast<uint32_t>(type));
    vm_push_number(vm, n);
    return 2;
}

// A type number past the built-in ones: its count, or the plugin node's attribute
// function, or ERR_WRONGUSAGE.
int plugin_type_attribute(VMState* vm, int type, int attr) {
    // A count concerns the type as a whole, so argument 2 is not read on this path.
    if (attr == ATTRCOUNT && type < objreg_next_plugin_type()) {
        vm_push_number(vm, objreg_count(static_cast<uint32_t>(type)));
        return 1;
    }
    for (const ObjectTypeList* n = objreg_nodes(); n; n = n->next) {
        // A node qualifies with a name, the same type and an attribute function; the first one
        // that does decides the result.
        if (!n->name || n->type != type || !n->attr) continue;
        ObjectId id{};
        get_object_id_arg(&id, vm, 2);
        if (n->foreign) return call_foreign(reinterpret_cast<void*>(n->attr), 3);
        return n->attr(vm, attr, &id);
    }
    return ERR_WRONGUSAGE;
}

int cmd_get_attribute(VMState* vm) {
    check_arg_count(vm, 3, 5, 0, 0);
    int type = vm_check_int32(vm, 1);
    int attr = vm_check_int32(vm, 3);
    if (type >= OBJTYPE_FIRST_PLUGIN) return plugin_type_attribute(vm, type, attr);
    // Answered before the hooks run and before argument 2 is read, so a count needs no existing
    // object.
    if (attr == ATTRCOUNT && type_has_count(type)) {
        vm_push_number(vm, objreg_count(static_cast<uint32_t>(type)));
        return 1;
    }
    // The owning libraries answer for their objects; a type without a hook (those whose
    // library does not exist yet) still tells a missing object from an unknown attribute.
    int answered = 0;
    const int r = objreg_call_attr_hooks(vm, type, attr, &answered);
    if (r != OBJATTR_PASS) return r;
    // Layers and event handlers skip the registry lookup and end in ERR_UNKNOWNATTR.
    if (!answered && type != OBJTYPE_LAYER && type != OBJTYPE_EVENTHANDLER) {
        ObjectId id{};
        get_object_id_arg(&id, vm, 2);
        if (!objreg_find(static_cast<uint32_t>(type), id)) return ERR_FINDARRAY;
    }
    return ERR_UNKNOWNATTR;
}

int cmd_set_attribute(VMState*) { return 0; }

int cmd_open_resource_monitor(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    if (!g_object_lib_hooks.open_resource_monitor) return ERR_UNSUPPORTEDFEAT;
    return g_object_lib_hooks.open_resource_monitor(vm);
}

int cmd_close_resource_monitor(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    if (!g_object_lib_hooks.close_resource_monitor) return ERR_UNSUPPORTEDFEAT;
    return g_object_lib_hooks.close_resource_monitor(vm);
}

// register_command_table keeps a pointer to these rows, so they must have static lifetime. The
// null row ends each walk over the table.
const CommandEntry kObjectCommands[] = {
    {"GetAttribute", cmd_get_attribute},       {"SetAttribute", cmd_set_attribute},
    {"GetObjectType", cmd_get_object_type},    {"GetObjectData", cmd_get_object_data},
    {"SetObjectData", cmd_set_object_data},    {"ClearObjectData", cmd_clear_object_data},
    {"CopyObjectData", cmd_copy_object_data},  {"HaveObjectData", cmd_have_object_data},
    {"GetObjects", cmd_get_objects},           {"OpenResourceMonitor", cmd_open_resource_monitor},
    {"CloseResourceMonitor", cmd_close_resource_monitor},
    {nullptr, nullptr},
};

// Built from the same list as ObjectAttr, so a name's index is its attribute number: entry 0 is
// WIDTH and entry 128 is FONTFORMAT.
const char* const kAttrNames[] = {
#define GX_ATTR_NAME(name) #name,
    GX_OBJECT_ATTRS(GX_ATTR_NAME)
#undef GX_ATTR_NAME
};
static_assert(sizeof(kAttrNames) / sizeof(kAttrNames[0]) == ATTR_LIMIT);

// Names scripts use for type numbers. SHAPE and MASK are two names for the same type.
const ConstantEntry kTypeConstants[] = {
    {"BRUSH", nullptr, OBJTYPE_BRUSH}, {"TEXTOBJECT", nullptr, OBJTYPE_TEXTOBJECT}, {"DISPLAY", nullptr, OBJTYPE_DISPLAY},
    {"BGPIC", nullptr, OBJTYPE_BGPIC}, {"ANIM", nullptr, OBJTYPE_ANIM}, {"BRUSHPART", nullptr, OBJTYPE_BRUSHPART},
    {"BGPICPART", nullptr, OBJTYPE_BGPICPART}, {"PRINT", nullptr, OBJTYPE_PRINT}, {"TEXTOUT", nullptr, OBJTYPE_TEXTOUT},
    {"LAYER", nullptr, OBJTYPE_LAYER}, {"HIDEBRUSH", nullptr, OBJTYPE_HIDEBRUSH}, {"INSERTBRUSH", nullptr, OBJTYPE_INSERTBRUSH},
    {"HIDELAYER", nullptr, OBJTYPE_HIDELAYER}, {"UNDO", nullptr, OBJTYPE_UNDO}, {"REMOVELAYER", nullptr, OBJTYPE_REMOVELAYER},
    {"NEXTFRAME", nullptr, OBJTYPE_NEXTFRAME}, {"NEXTFRAME2", nullptr, OBJTYPE_NEXTFRAME2}, {"SPRITE", nullptr, OBJTYPE_SPRITE},
    {"CLIPREGION", nullptr, OBJTYPE_CLIPREGION}, {"POINTER", nullptr, OBJTYPE_POINTER}, {"ASYNCDRAW", nullptr, OBJTYPE_ASYNCDRAW},
    {"DOUBLEBUFFER", nullptr, OBJTYPE_DOUBLEBUFFER}, {"SHAPE", nullptr, OBJTYPE_MASK}, {"MASK", nullptr, OBJTYPE_MASK},
    {"ALPHACHANNEL", nullptr, OBJTYPE_ALPHACHANNEL}, {"MEMORY", nullptr, OBJTYPE_MEMORY}, {"EVENTHANDLER", nullptr, OBJTYPE_EVENTHANDLER},
    {"INTERVAL", nullptr, OBJTYPE_INTERVAL}, {"TIMEOUT", nullptr, OBJTYPE_TIMEOUT}, {"FONT", nullptr, OBJTYPE_FONT},
    {"FILE", nullptr, OBJTYPE_FILE}, {"DIRECTORY", nullptr, OBJTYPE_DIRECTORY}, {"VIDEO", nullptr, OBJTYPE_VIDEO},
    {"MOVELIST", nullptr, OBJTYPE_MOVELIST}, {"ANIMSTREAM", nullptr, OBJTYPE_ANIMSTREAM}, {"VECTORPATH", nullptr, OBJTYPE_VECTORPATH},
    {"TIMER", nullptr, OBJTYPE_TIMER}, {"CLIENT", nullptr, OBJTYPE_CLIENT}, {"SERVER", nullptr, OBJTYPE_SERVER},
    {"UDPOBJECT", nullptr, OBJTYPE_UDPOBJECT}, {"MENU", nullptr, OBJTYPE_MENU}, {"ICON", nullptr, OBJTYPE_ICON},
    {"SERIAL", nullptr, OBJTYPE_SERIAL}, {"ASYNCOBJ", nullptr, OBJTYPE_ASYNCOBJ}, {"PALETTE", nullptr, OBJTYPE_PALETTE},
    {"CONSOLEWINDOW", nullptr, OBJTYPE_CONSOLEWINDOW},
    {nullptr, nullptr, 0},
};

}  // namespace

// The new reference is made before the old one is released, and an existing item keeps its place
// and spelling: setting "Score" and then "score" leaves one item, "Score", with the second value.
// On ERR_MEM the list is unchanged.
int objdata_set(VMState* vm, const char* key, int stack_index, ObjectDataItem** list) {
    if (!key || !list) return ERR_WRONGUSAGE;
    int ref = new_ref_to(vm, stack_index);
    if (ObjectDataItem* item = find_item(*list, key)) {
        vm_unref(vm, VM_REGISTRY_INDEX, static_cast<int>(item->ref));
        item->ref = static_cast<uint32_t>(ref);
        return 0;
    }
    ObjectDataItem* item = new_item(key, static_cast<uint32_t>(ref));
    if (!item) {
        vm_unref(vm, VM_REGISTRY_INDEX, ref);
        return ERR_MEM;
    }
    append_item(list, item);
    return 0;
}

// Walks the links rather than the items, so removing the first item updates the list head with no
// special case. Returns 1 when an item was removed and 0 when the key is not there.
int objdata_clear(VMState* vm, ObjectDataItem** list, const char* key) {
    for (ObjectDataItem** p = list; *p; p = &(*p)->next) {
        if (text_casecmp((*p)->key, key) == 0) {
            ObjectDataItem* item = *p;
            *p = item->next;
            vm_unref(vm, VM_REGISTRY_INDEX, static_cast<int>(item->ref));
            ::operator delete(item);
            return 1;
        }
    }
    return 0;
}

// With a null vm only the memory is freed and the registry references are left alone. The list
// head ends up null, so a second call does nothing.
void objdata_free_all(VMState* vm, ObjectDataItem** list) {
    while (*list) {
        ObjectDataItem* n = (*list)->next;
        if (vm) vm_unref(vm, VM_REGISTRY_INDEX, static_cast<int>((*list)->ref));
        ::operator delete(*list);
        *list = n;
    }
}

// Each copied item holds its own reference. *out is written only on success and its old content is
// not freed, so it should not own a list; an empty source gives null. On failure the partial copy
// is released.
int objdata_copy_all(VMState* vm, ObjectDataItem* list, ObjectDataItem** out) {
    ObjectDataItem* copy = nullptr;
    for (ObjectDataItem* i = list; i; i = i->next) {
        vm_raw_get_index(vm, VM_REGISTRY_INDEX, static_cast<int>(i->ref));
        int ref = vm_ref(vm, VM_REGISTRY_INDEX);
        ObjectDataItem* n = new_item(i->key, static_cast<uint32_t>(ref));
        if (!n) {
            vm_unref(vm, VM_REGISTRY_INDEX, ref);
            objdata_free_all(vm, &copy);
            return ERR_MEM;
        }
        append_item(&copy, n);
    }
    *out = copy;
    return 0;
}

// Expects the table on the stack top. Pushing an identifier moves the table to -2, where the value
// is stored under indices from 0: three matches fill 0 to 2 and return 3.
int objreg_push_list(VMState* vm, uint32_t type) {
    int n = 0;
    for (const ObjectTypeList* node = objreg_nodes(); node; node = node->next) {
        if (!node->head) continue;
        for (const ObjectHeader* h = *node->head; h; h = h->next) {
            // Objects are matched by their own type, not by the node's, so every list that has a
            // head is searched.
            if (h->type != type) continue;
            push_object_id(vm, h->id);
            vm_raw_set_index(vm, -2, n++);
        }
    }
    return n;
}

int object_lib_init(VMState* vm) {
    // Sized with the table's null row included: the 11 commands fill entries 0 to 10 and the
    // terminator takes entry 11.
    VMRegEntry regs[sizeof(kObjectCommands) / sizeof(kObjectCommands[0])];
    size_t i = 0;
    for (const CommandEntry* e = kObjectCommands; e->name; ++e) regs[i++] = VMRegEntry{e->name, e->handler};
    regs[i] = VMRegEntry{nullptr, nullptr};
    vm_register_library(vm, nullptr, regs, 0);
    // A failure here ends the start-up sequence with this code, before any of the constants are
    // registered.
    if (int e = register_command_table(kObjectCommands, "object")) return e;
    vm_register_static_constants(vm, kTypeConstants);
    // The rows are made once and kept by the constant store.
    static std::string names[129];
    static ConstantEntry attrs[130];
    // Built on the first call only. A later VM reuses the rows, because assigning the strings
    // again could invalidate name pointers that an earlier constant store still holds.
    if (!attrs[0].name) {
        for (int a = 0; a < 129; ++a) {
            // Attribute 0 becomes "ATTRWIDTH" with value 0, and 128 becomes "ATTRFONTFORMAT". Row
            // 129 is left for the null name that ends the table.
            names[a] = std::string("ATTR") + kAttrNames[a];
            attrs[a] = ConstantEntry{names[a].c_str(), nullptr, static_cast<double>(a)};
        }
        attrs[129] = ConstantEntry{nullptr, nullptr, 0};
    }
    vm_register_static_constants(vm, attrs);
    return 0;
}
