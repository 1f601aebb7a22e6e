// Object-type ids: the first field of every object record (ObjectHeader::type) and the
// scripts' type constants (#BRUSH, #FILE, ...). Each number is given here once; a library
// that owns a type names it from this list. Some ids name undo and layer-effect kinds
// rather than objects with lists. Plugin types are numbered from OBJTYPE_FIRST_PLUGIN on.
#pragma once

#include <cstdint>

enum ObjectType : int32_t {
    OBJTYPE_BGPIC = 1,
    OBJTYPE_SAMPLE = 2,
    OBJTYPE_BRUSH = 3,
    OBJTYPE_ANIM = 4,
    OBJTYPE_TEXTOBJECT = 8,
    OBJTYPE_TEXTOUT = 9,
    OBJTYPE_UNDO = 10,
    OBJTYPE_PRINT = 11,
    OBJTYPE_BRUSHPART = 12,
    OBJTYPE_BGPICPART = 13,
    OBJTYPE_DISPLAY = 21,
    OBJTYPE_LAYER = 22,
    OBJTYPE_HIDEBRUSH = 23,
    OBJTYPE_INSERTBRUSH = 24,
    OBJTYPE_HIDELAYER = 25,
    OBJTYPE_REMOVELAYER = 26,
    OBJTYPE_MASK = 28,  // also SHAPE
    OBJTYPE_NEXTFRAME = 29,
    OBJTYPE_ALPHACHANNEL = 30,
    OBJTYPE_SPRITE = 32,
    OBJTYPE_MUSIC = 33,
    OBJTYPE_NEXTFRAME2 = 34,
    OBJTYPE_CLIPREGION = 35,
    OBJTYPE_POINTER = 36,
    OBJTYPE_ASYNCDRAW = 37,
    OBJTYPE_DOUBLEBUFFER = 38,
    OBJTYPE_MEMORY = 39,
    OBJTYPE_EVENTHANDLER = 40,
    OBJTYPE_INTERVAL = 41,
    OBJTYPE_TIMEOUT = 42,
    OBJTYPE_FONT = 43,
    OBJTYPE_FILE = 44,
    OBJTYPE_DIRECTORY = 45,
    OBJTYPE_VECTORPATH = 49,
    OBJTYPE_VIDEO = 50,
    OBJTYPE_MOVELIST = 51,
    OBJTYPE_ANIMSTREAM = 52,
    OBJTYPE_TIMER = 53,
    OBJTYPE_CLIENT = 54,
    OBJTYPE_SERVER = 55,
    OBJTYPE_UDPOBJECT = 56,
    OBJTYPE_MENU = 57,
    OBJTYPE_ICON = 59,
    OBJTYPE_SERIAL = 60,
    OBJTYPE_ASYNCOBJ = 61,
    OBJTYPE_PALETTE = 62,
    OBJTYPE_CONSOLEWINDOW = 64,
    OBJTYPE_FIRST_PLUGIN = 65,
};
