// The attribute numbers of GetAttribute (the scripts' #ATTR... constants), 0 to 128 in
// this order, and the shape of the per-type attribute hooks the owning libraries
// register with the object registry.
#pragma once

#define GX_OBJECT_ATTRS(X)                                                                                       \
    X(WIDTH) X(HEIGHT) X(MAXWIDTH) X(MAXHEIGHT) X(BGPIC) X(TRANSPARENTCOLOR) X(LAYERS) X(XPOS) X(YPOS) X(TYPE)      \
    X(VISIBLE) X(NUMFRAMES) X(CURFRAME) X(LAYERID) X(DURATION) X(PITCH) X(HASMASK) X(HASALPHA) X(POSITION)         \
    X(FORMAT) X(BITRATE) X(CURSORX) X(CURSORY) X(ONSCREEN) X(BORDERLEFT) X(BORDERTOP) X(BORDERRIGHT)               \
    X(BORDERBOTTOM) X(HOSTWIDTH) X(HOSTHEIGHT) X(FONTASCENDER) X(FONTDESCENDER) X(FONTNAME) X(FONTSIZE)           \
    X(FONTSCALABLE) X(FONTAA) X(TEXT) X(FRAMEDELAY) X(POINTER) X(CLIPREGION) X(STATE) X(ACTIVE) X(MODE)            \
    X(SCALEMODE) X(SCALEWIDTH) X(SCALEHEIGHT) X(BORDERLESS) X(FIXED) X(SIZEABLE) X(NOHIDE) X(NOMODESWITCH)         \
    X(TITLE) X(MARGINLEFT) X(MARGINRIGHT) X(OUTPUTDEVICE) X(DOUBLEBUFFER) X(HOSTDEPTH) X(SIZE) X(FUNCTION)         \
    X(USERDATA) X(COUNT) X(NOCLOSE) X(GROUP) X(MASKMODE) X(ALPHAINTENSITY) X(RAWXPOS) X(RAWYPOS) X(RAWWIDTH)       \
    X(RAWHEIGHT) X(LAYERSON) X(ORIENTATION) X(KEYBOARD) X(CANSEEK) X(HARDWARE) X(ZPOS) X(DRIVER) X(PUBSCREEN)      \
    X(DENSITY) X(XDPI) X(YDPI) X(NUMSUBSONGS) X(CURSUBSONG) X(ID) X(PLAYING) X(PAUSED) X(DISPLAY) X(MONITOR)       \
    X(ADAPTER) X(MENU) X(HOSTMONITORS) X(XSERVER) X(LOADER) X(MAXIMIZED) X(HOSTTITLEBARHEIGHT) X(HOSTTASKBAR)      \
    X(SPRITES) X(HOSTSCALEX) X(HOSTSCALEY) X(NUMENTRIES) X(STANDARD) X(HOSTSCALE) X(IMMERSIVEMODE) X(SYSTEMBARS)   \
    X(DEPTH) X(PALETTE) X(TRANSPARENTPEN) X(CYCLE) X(PEN) X(PALETTEMODE) X(DITHERMODE) X(ELAPSE) X(SHADOWPEN)      \
    X(BORDERPEN) X(FONTDEPTH) X(FONTPALETTE) X(FONTTRANSPARENTPEN) X(FONTTYPE) X(FONTENGINE) X(FONTCHARMAP)       \
    X(BULLETPEN) X(INTERPOLATE) X(SCALESWITCH) X(ENCODING) X(BUTTON) X(FONTLOADER) X(FONTHEIGHT) X(ADJUSTX)       \
    X(ADJUSTY) X(FONTFORMAT)

enum ObjectAttr : int {
#define GX_ATTR_ENUM(name) ATTR_##name,
    GX_OBJECT_ATTRS(GX_ATTR_ENUM)
#undef GX_ATTR_ENUM
    ATTR_LIMIT,
};
static_assert(ATTR_COUNT == 60 && ATTR_FONTFORMAT == 128 && ATTR_LIMIT == 129);

struct VMState;

// Answers GetAttribute for one attribute of a built-in object type. The identifier is
// argument 2 of the running command, the optional extra arguments 4 and 5. Returns the
// number of results it pushed, an error code (with its argument recorded), or
// OBJATTR_PASS when the hook does not know the attribute: the next hook registered for
// the type is asked, and when none answers the command fails with ERR_UNKNOWNATTR. A
// hook finds its object (with its library's not-found code) before it passes, so that
// a missing object is reported as missing whatever the attribute.
using ObjectAttrHook = int (*)(VMState* vm, int attribute);
constexpr int OBJATTR_PASS = -1000;
