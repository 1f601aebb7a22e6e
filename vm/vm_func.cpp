/*
 * Creates and frees prototypes, closures and upvalues, and turns open upvalues into closed ones.
 * Closures that capture the same live stack slot share one upvalue, found through L->open_upval, a
 * list kept from the highest slot to the lowest. Closing moves the value into the upvalue and
 * hands the object to the collector. New closures and prototypes start out empty, and their
 * creator fills in the function or code afterwards.
 */
#include "vm/vm_func.h"

#include "vm/vm_gc.h"
#include "vm/vm_mem.h"
#include "vm/vm_string.h"

VMClosure* vm_new_cclosure(VMState* L, int nupvalues)
{
    auto* c = static_cast<VMClosure*>(vm_obj_alloc(L, vm_cclosure_size(nupvalues)));
    gc_link(L, c, VT_FUNCTION);
    c->is_c = 1;
    // The count must fit in 8 bits, as vm_free_closure works out the block's size from this field.
    c->nupvalues = static_cast<uint8_t>(nupvalues);
    c->gclist = nullptr;
    c->f = nullptr;
    val_set_nil(&c->g);
    for (int i = 0; i < nupvalues; i++) val_set_nil(&c->c_upvalues()[i]);
    return c;
}

VMClosure* vm_new_script_closure(VMState* L, int nupvalues, const VMValue* globals)
{
    auto* c = static_cast<VMClosure*>(vm_obj_alloc(L, vm_lclosure_size(nupvalues)));
    gc_link(L, c, VT_FUNCTION);
    c->is_c = 0;
    c->nupvalues = static_cast<uint8_t>(nupvalues);
    c->gclist = nullptr;
    c->p = nullptr;
    c->g = *globals;
    // No upvalue is attached yet; the caller has to set each pointer.
    for (int i = 0; i < nupvalues; i++) c->l_upvalues()[i] = nullptr;
    return c;
}

VMUpvalue* vm_find_upvalue(VMState* L, VMValue* slot)
{
    // pp is the link to change on insertion. With slots 9, 5 and 3 open, a search for 6 passes 9,
    // stops at 5 and inserts between them.
    GCObject** pp = &L->open_upval;
    VMUpvalue* p;
    while ((p = static_cast<VMUpvalue*>(*pp)) != nullptr && p->v >= slot) {
        if (p->v == slot) return p;
        pp = &p->next;
    }
    auto* uv = static_cast<VMUpvalue*>(vm_obj_alloc(L, sizeof(VMUpvalue)));
    // Set by hand instead of through gc_link, since next is needed for the open list until the
    // upvalue closes.
    uv->tt = VT_UPVALUE;
    uv->marked = MARK_REACHED;  // open upvalues stay marked
    uv->v = slot;
    val_set_nil(&uv->value);
    uv->next = *pp;
    *pp = uv;
    return uv;
}

void vm_close_upvalues(VMState* L, VMValue* level)
{
    VMUpvalue* p;
    // Thanks to the descending order the slots at or above level come first, so the loop can stop
    // at the first lower one.
    while ((p = static_cast<VMUpvalue*>(L->open_upval)) != nullptr && p->v >= level) {
        // The value is copied before v is redirected. Closures read through v, so they notice no
        // change.
        p->value = *p->v;
        p->v = &p->value;
        // Must precede gc_link, which puts the object into the collector's list.
        L->open_upval = p->next;
        gc_link(L, p, VT_UPVALUE);
    }
}

VMProto* vm_new_proto(VMState* L)
{
    auto* f = static_cast<VMProto*>(vm_realloc(L, nullptr, 0, sizeof(VMProto)));
    gc_link(L, f, VT_PROTO);
    f->k = nullptr;
    f->code = nullptr;
    f->p = nullptr;
    f->lineinfo = nullptr;
    f->locvars = nullptr;
    f->upvalues = nullptr;
    f->source = nullptr;
    f->sizeupvalues = f->sizek = f->sizecode = f->sizelineinfo = 0;
    f->sizep = f->sizelocvars = f->linedefined = 0;
    f->gclist = nullptr;
    f->nups = f->numparams = f->is_vararg = f->maxstacksize = 0;
    f->jump_scan = 0;
    f->xcode = nullptr;
    return f;
}

void vm_free_proto(VMState* L, VMProto* f)
{
    // Code that was never decoded has no xcode, so its size must be given as 0 and not sizecode.
    vm_free_array(L, f->xcode, f->xcode ? static_cast<size_t>(f->sizecode) : 0);
    vm_free_array(L, f->code, static_cast<size_t>(f->sizecode));
    vm_free_array(L, f->p, static_cast<size_t>(f->sizep));
    vm_free_array(L, f->k, static_cast<size_t>(f->sizek));
    vm_free_array(L, f->lineinfo, static_cast<size_t>(f->sizelineinfo));
    vm_free_array(L, f->locvars, static_cast<size_t>(f->sizelocvars));
    vm_free_array(L, f->upvalues, static_cast<size_t>(f->sizeupvalues));
    vm_realloc(L, f, sizeof(VMProto), 0);
}

void vm_free_closure(VMState* L, VMClosure* c)
{
    size_t size = c->is_c ? vm_cclosure_size(c->nupvalues) : vm_lclosure_size(c->nupvalues);
    vm_obj_free(L, c, size);
}

void vm_free_upvalue(VMState* L, VMUpvalue* uv)
{
    vm_obj_free(L, uv, sizeof(VMUpvalue));
}

const char* vm_local_name(const VMProto* f, int n, int pc)
{
    // Stopping at the first later start relies on locvars being ordered by startpc. Locals that
    // have already ended are passed over without counting towards n.
    for (int i = 0; i < f->sizelocvars && f->locvars[i].startpc <= pc; i++) {
        if (pc < f->locvars[i].endpc) {
            if (--n == 0) return f->locvars[i].name ? f->locvars[i].name->data() : nullptr;
        }
    }
    return nullptr;
}
