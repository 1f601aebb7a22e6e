// Buttons of background pictures (see buttons.h).
#include "events/buttons.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/error_codes.h"
#include "core/memory.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_collision.h"
#include "display/layer_lookup.h"
#include "display/output_select.h"
#include "events/event_handlers.h"
#include "events/event_records.h"
#include "events/input_state.h"
#include "events/raw_events.h"
#include "graphics/coords.h"
#include "pictures/bgpic.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/object_types.h"

// Manages clickable regions on a background picture, either fixed rectangles or regions tied to a
// layer, and turns mouse input into event records for them. button_make links a button into the
// picture's list, and a layer points to its button as well, so freeing has to undo both links.
// Presses pass through button_press_record and pointer movement through collect_button_hover; both
// build a HoverOrder and take the first button that button_hit_test accepts. The pressed and hover
// marks in each button carry the state from one call to the next.
const char* const kButtonCallbackNames[BCB_COUNT] = {"onmouseover",      "onmouseout",      "onmousedown",
                                                     "onmouseup",        "onrightmousedown", "onrightmouseup",
                                                     "onmidmousedown",   "onmidmouseup"};

namespace {

// Shared by free_button and the failure exits of button_make, so the references are given back
// whether or not a button came into being.
void release_refs(VMState* vm, int32_t* callbacks, int32_t* userdata) {
    for (int i = 0; i < BCB_COUNT; ++i) event_handler_release_ref(vm, &callbacks[i]);
    event_handler_release_ref(vm, userdata);
}

// The layer of a layer button, null when it has none (any more).
Layer* layer_of(const Button* b) {
    if (b->kind != BUTTON_LAYER || !b->picture) return nullptr;
    // The link is stored on the layer alone, so the layer has to be searched for. Once that link
    // is cleared, the button counts as having no layer.
    for (Layer* l = b->picture->layers.first; l; l = l->next)
        if (l->button == b) return l;
    return nullptr;
}

// A button that takes part in hits and hover: enabled, and for a layer button with its
// layer shown (or noautohide).
bool active(const Button* b) {
    if (!b->enabled) return false;
    if (b->kind != BUTTON_LAYER) return true;
    const Layer* l = layer_of(b);
    return l && (!l->hidden || b->noautohide);
}

// The active buttons of the picture in hover order: the list from its head, passing over
// z-order layer buttons, then the layers from the top down with their z-order buttons.
struct HoverOrder {
    std::vector<Button*> buttons;
    explicit HoverOrder(BGPic* p) {
        // button_make inserts at the head, so where buttons overlap the newest one comes first.
        for (Button* b = p->buttons; b; b = b->next)
            if (active(b) && !(b->kind == BUTTON_LAYER && b->zorder)) buttons.push_back(b);
        // Z-order buttons follow the whole list, so another active button at the same spot wins
        // over them.
        for (Layer* l = p->layers.last; l; l = l->prev)
            if (Button* b = l->button; b && b->zorder && active(b)) buttons.push_back(b);
    }
};

// The first active button under the window position that the filter accepts.
Button* first_hit(const Display* d, const HoverOrder& order, int32_t x, int32_t y,
                  bool (*accept)(const Button*, int), int which) {
    for (Button* b : order.buttons)
        if (button_hit_test(d, x, y, b) && (!accept || accept(b, which))) return b;
    return nullptr;
}

bool is_pressed(const Button* b, int which) { return b->pressed[which] != 0; }

struct PressNames {
    uint32_t raw_type;
    int down, up;
    const char* down_name;
    const char* up_name;
};
// The position in this table is also the index into Button::pressed and the bit number in value1:
// 0 left, 1 right, 2 middle. Reordering it would mix up the mouse buttons.
constexpr PressNames kPresses[] = {
    {RAWEV_LEFT_BUTTON, BCB_DOWN, BCB_UP, "OnMouseDown", "OnMouseUp"},
    {RAWEV_RIGHT_BUTTON, BCB_RIGHT_DOWN, BCB_RIGHT_UP, "OnRightMouseDown", "OnRightMouseUp"},
    {RAWEV_MIDDLE_BUTTON, BCB_MID_DOWN, BCB_MID_UP, "OnMidMouseDown", "OnMidMouseUp"},
};

void fill_record(Display* d, Button* b, int callback, const char* name, EventRecord* r) {
    r->kind = EVK_BUTTON;
    std::snprintf(r->name, sizeof r->name, "%s", name);
    r->display = d;
    r->source = b;
    r->source2 = d->picture;
    r->object = b->id;
    r->function = b->callbacks[callback];
    r->userdata = b->userdata;
    // Packs the pressed marks as they are now, so callers update them first. Left and middle held
    // give 1 + 4 = 5; button_record_pressed takes the bits apart again.
    r->value1 = (b->pressed[0] ? 1 : 0) | (b->pressed[1] ? 2 : 0) | (b->pressed[2] ? 4 : 0);
}

int queue_hover(Display* d, Button* b, int callback, const char* name) {
    // A negative reference means no callback is set. The caller has already changed the hover
    // mark, so the state stays right without an event.
    if (b->callbacks[callback] < 0) return 0;
    EventRecord r;
    event_record_clear(&r);
    fill_record(d, b, callback, name, &r);
    return queue_event_record(&r, 1);
}

}  // namespace

int button_target(BGPic** out) {
    Display* d = display_current();
    DrawTarget t{};
    if (!d || !output_current(&t)) return ERR_BGPICBUTTON;
    // On a double-buffered output the display's picture is preferred whatever else is selected;
    // the selection matters just when this case does not apply.
    if (t.double_buffered && d->picture) {
        *out = d->picture;
        return 0;
    }
    if (t.selected_type != 0 && t.selected_type != OBJTYPE_BGPIC) return ERR_BGPICBUTTON;
    BGPic* p = t.selected_type == OBJTYPE_BGPIC ? t.picture : d->picture;
    if (!p) return ERR_BGPICBUTTON;
    *out = p;
    return 0;
}

int button_make(VMState* vm, BGPic* picture, const ButtonSpec& spec, Button** out) {
    // The references in the spec belong to this function from here on: a button takes them over,
    // and each failure exit releases them. The copy is needed because releasing works on writable
    // values.
    ButtonSpec s = spec;
    const bool layer = s.kind == BUTTON_LAYER;
    // A layer button needs a layer that has no button yet; a rectangle needs a positive width and
    // height.
    if (layer ? !s.layer || s.layer->button : s.width <= 0 || s.height <= 0) {
        release_refs(vm, s.callbacks, &s.userdata);
        return ERR_WRONGUSAGE;
    }
    auto* b = static_cast<Button*>(sys_alloc(sizeof(Button), 1));
    if (!b) {
        release_refs(vm, s.callbacks, &s.userdata);
        return ERR_MEM;
    }
    std::memset(b, 0, sizeof *b);
    if (!s.automatic) {
        Button* old = nullptr;
        if (button_find(picture, ObjectId{s.number, nullptr}, &old) == 0) free_button(vm, picture, old);
        // With a new number the lookup fails as expected but leaves an error argument behind, so
        // the error context is reset.
        error_context_reset();
    }
    b->id = s.automatic ? ObjectId{0, b} : ObjectId{s.number, nullptr};
    b->kind = layer ? BUTTON_LAYER : BUTTON_SIMPLE;
    if (layer) {
        b->x2 = b->y2 = -1;
        b->picture = picture;
        b->pixelexact = s.pixelexact ? 1 : 0;
        b->noautohide = s.noautohide ? 1 : 0;
        b->zorder = s.zorder ? 1 : 0;
        s.layer->button = b;
    } else {
        b->x1 = gfx_resolve_x(s.x, s.width, picture->current_width, 0);
        b->y1 = gfx_resolve_y(s.y, s.height, picture->current_height, 0);
        // The far edges are inclusive: x1 = 10 with width 50 gives x2 = 59. The hit test and the
        // width reported in button_message_fields count on this.
        b->x2 = b->x1 + s.width - 1;
        b->y2 = b->y1 + s.height - 1;
    }
    b->enabled = 1;
    std::memcpy(b->callbacks, s.callbacks, sizeof b->callbacks);
    b->userdata = s.userdata;
    b->next = picture->buttons;
    picture->buttons = b;
    *out = b;
    return 0;
}

int button_find(BGPic* picture, const ObjectId& id, Button** out) {
    for (Button* b = picture->buttons; b; b = b->next) {
        if (object_id_equal(b->id, id)) {
            *out = b;
            return 0;
        }
    }
    // Ids made from a pointer have no number to show, so they get an error of their own without an
    // argument.
    if (id.pointer) return ERR_FINDARRAY;
    set_error_arg_number(id.number);
    return ERR_FINDBUTTON;
}

int free_button(VMState* vm, BGPic* picture, Button* button) {
    for (Button** link = &picture->buttons; *link; link = &(*link)->next) {
        if (*link != button) continue;
        *link = button->next;
        // The layer must forget the button before its memory goes, or it would keep a dangling
        // pointer.
        if (Layer* l = layer_of(button)) l->button = nullptr;
        release_refs(vm, button->callbacks, &button->userdata);
        // Queued records refer to the button as their source, so they are removed while the
        // pointer still identifies it.
        purge_display_events(vm, EVK_BUTTON, button);
        sys_free(button);
        return 0;
    }
    Button* found = nullptr;
    return button_find(picture, button->id, &found);
}

void buttons_free_all(VMState* vm, BGPic* picture) {
    while (picture->buttons) free_button(vm, picture, picture->buttons);
}

void button_layer_freed(VMState* vm, Layer* layer) {
    Button* b = layer->button;
    // The layer's link is cut first, so free_button does not reach back into a layer that is going
    // away.
    layer->button = nullptr;
    if (b) free_button(vm ? vm : display_vm(), b->picture, b);
}

void button_set_enabled(Button* b, int on) {
    b->enabled = on ? 1 : 0;
    // Forgets presses on either change, so a release that comes later is not matched with a press
    // from before.
    std::memset(b->pressed, 0, sizeof b->pressed);
}

void reset_button_states(BGPic* picture) {
    for (Button* b = picture->buttons; b; b = b->next) {
        std::memset(b->pressed, 0, sizeof b->pressed);
        b->hover = 0;
    }
}

int button_hit_test(const Display* d, int32_t x, int32_t y, const Button* b) {
    // The window position is mapped first, because the stored edges are in the coordinates of the
    // picture.
    int32_t px = 0, py = 0;
    display_map_point(d, x, y, &px, &py);
    if (b->kind == BUTTON_LAYER) {
        Layer* l = layer_of(b);
        return l ? layer_point_hit(display_vm(), l, px, py, b->pixelexact) : 0;
    }
    return px >= b->x1 && px <= b->x2 && py >= b->y1 && py <= b->y2 ? 1 : 0;
}

void dump_buttons(const BGPic* p) {
    int count = 0;
    for (const Button* b = p->buttons; b; b = b->next) ++count;
    console_printf("BUTTON SYSTEM INFO - BGPIC: %d (%p)\nsizeof(gxBGPicButton): %d\nButtons: %d\n", p->header.id.number,
                   static_cast<const void*>(p), static_cast<int>(sizeof(Button)), count);
    int n = 0;
    for (const Button* b = p->buttons; b; b = b->next)
        console_printf("(%d) Type: %d - X1: %d - Y1: %d - X2: %d - Y2: %d\n", ++n, b->kind, b->x1, b->y1, b->x2, b->y2);
}

void button_message_fields(const Button* b, ButtonMessageFields* out) {
    *out = ButtonMessageFields{b->x1, b->y1, b->x2 - b->x1 + 1, b->y2 - b->y1 + 1, 0, -1, ""};
    if (b->kind != BUTTON_LAYER) return;
    out->is_layer = 1;
    // A layer button stores no position of its own, so the rectangle is reported as zeros. The
    // layer index stays -1 if the layer is gone.
    out->x = out->y = out->width = out->height = 0;
    if (const Layer* l = layer_of(b)) {
        out->layer = layer_index_of(b->picture, l);
        if (l->name) out->layer_name = l->name;
    }
}

int button_record_pressed(const EventRecord& r, int which) { return (r.value1 >> which) & 1; }

int button_press_record(const FetchedRawEvent& raw, EventRecord* r) {
    Display* d = raw.display;
    if (!d || !d->picture || !d->picture->buttons) return 0;
    for (int which = 0; which < 3; ++which) {
        const PressNames& p = kPresses[which];
        if (p.raw_type != raw.type) continue;
        const HoverOrder order(d->picture);
        if (raw.pressed) {
            Button* b = first_hit(d, order, raw.x, raw.y, nullptr, which);
            if (!b) return 0;
            // The press is remembered even without a callback for it, so that a handler for the
            // release alone still fires.
            b->pressed[which] = 1;
            if (b->callbacks[p.down] < 0) return 0;
            fill_record(d, b, p.down, p.down_name, r);
        } else {
            // A release counts for a button under the pointer that was pressed before; pressing
            // elsewhere and letting go here gives no event.
            Button* b = first_hit(d, order, raw.x, raw.y, is_pressed, which);
            if (!b) {
                // Let go outside, the press is dropped without an event, or the button would stay
                // marked as held.
                for (Button* o = d->picture->buttons; o; o = o->next)
                    if (o->enabled) o->pressed[which] = 0;
                return 0;
            }
            b->pressed[which] = 0;
            if (b->callbacks[p.up] < 0) return 0;
            fill_record(d, b, p.up, p.up_name, r);
        }
        r->x = raw.x;
        r->y = raw.y;
        return 1;
    }
    return 0;
}

int collect_button_hover(VMState*, Display* d) {
    if (!d->picture || !d->picture->buttons) return 0;
    const DisplayInput in = display_input_read(d);
    const HoverOrder order(d->picture);
    Button* pressed = nullptr;
    // While a button is held, the first one in hover order captures the pointer: the loop below
    // skips the others, so they neither gain nor lose hover.
    for (Button* b : order.buttons)
        if (!pressed && (b->pressed[0] || b->pressed[1] || b->pressed[2])) pressed = b;
    Button* hit = first_hit(d, order, in.pointer_x, in.pointer_y, nullptr, 0);
    for (Button* b : order.buttons) {
        if (pressed && b != pressed) continue;
        if (b != hit) {
            if (!b->hover) continue;
            // The mark changes before the event is queued, so a later call does not report the
            // same change twice, even when queueing returns early.
            b->hover = 0;
            if (int rc = queue_hover(d, b, BCB_OUT, "OnMouseOut")) return rc;
            continue;
        }
        if (b->hover) continue;
        if (!pressed) {
            // The buttons left lose their hover first, so "OnMouseOut" comes before "OnMouseOver".
            for (Button* o : order.buttons) {
                if (o == b || !o->hover) continue;
                o->hover = 0;
                if (int rc = queue_hover(d, o, BCB_OUT, "OnMouseOut")) return rc;
            }
        }
        b->hover = 1;
        if (int rc = queue_hover(d, b, BCB_OVER, "OnMouseOver")) return rc;
    }
    return 0;
}
