// The CLIPBOARD selection over Xlib (see x11_clipboard.h).
#include "platform/linux/x11_clipboard.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "base/error_codes.h"
#include "platform/linux/x11_lib.h"
#include "platform/os_clipboard.h"

namespace {

using Clock = std::chrono::steady_clock;
// The longest wait for one answer of another program (a reply, the next INCR piece).
constexpr auto kWait = std::chrono::milliseconds(2000);
// Largest property written at once; larger data goes in INCR pieces of this size.
constexpr size_t kPieceMax = 256 * 1024;

// Targets read, best first; the images are those the codecs decode.
const char* const kImageTargets[] = {"image/png", "image/bmp", "image/jpeg", "image/gif"};
const char* const kTextTargets[] = {"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "TEXT", "text/plain"};
// Targets every owner may list that say nothing of the data.
const char* const kMetaTargets[] = {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS", "DELETE"};

// A refused request to a window that went away must not end the program (Xlib's default
// handler exits).
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

struct Atoms {
    Atom clipboard, targets, incr, utf8, property, atom;
    void intern(const X11Lib* xl, Display* d) {
        clipboard = xl->XInternAtom(d, "CLIPBOARD", False);
        targets = xl->XInternAtom(d, "TARGETS", False);
        incr = xl->XInternAtom(d, "INCR", False);
        utf8 = xl->XInternAtom(d, "UTF8_STRING", False);
        property = xl->XInternAtom(d, "GX_CLIPBOARD", False);
        atom = XA_ATOM;
    }
};

// One connection with its own unmapped window.
struct ClipConnection {
    const X11Lib* xl = nullptr;
    Display* d = nullptr;
    Window w = 0;
    Atoms atoms{};
    bool broken = false;  // the server closed the connection
    bool open() {
        xl = x11_lib();
        if (!xl) return false;
        d = xl->XOpenDisplay(nullptr);
        if (!d) return false;
        xl->XSetErrorHandler(ignore_x_error);
        w = xl->XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        xl->XSelectInput(d, w, PropertyChangeMask);
        atoms.intern(xl, d);
        return true;
    }
    void close() {
        if (!d) return;
        xl->XDestroyWindow(d, w);
        xl->XCloseDisplay(d);
        d = nullptr;
    }
    // Waits for an event that `match` accepts (others are dropped) until the deadline;
    // false when it passes. extra_fd, when not -1, ends the wait early when readable.
    bool wait(Clock::time_point deadline, const std::function<bool(const XEvent&)>& match, int extra_fd = -1) {
        for (;;) {
            while (xl->XPending(d)) {
                XEvent ev;
                xl->XNextEvent(d, &ev);
                if (match(ev)) return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {extra_fd, POLLIN, 0}};
            const int n = poll(fds, extra_fd >= 0 ? 2 : 1, int(std::min<long long>(left, 1000)));
            if (n > 0 && extra_fd >= 0 && (fds[1].revents & POLLIN)) return false;
            if (n > 0 && (fds[0].revents & (POLLERR | POLLHUP))) {
                broken = true;
                return false;
            }
        }
    }
};

// ---- reading ----

ClipConnection g_reader;  // main thread only
bool g_reader_tried = false;

ClipConnection* reader() {
    if (!g_reader_tried) {
        g_reader_tried = true;
        if (!g_reader.open()) g_reader.close();
    }
    return g_reader.d ? &g_reader : nullptr;
}

enum class Got { Data, Refused, Failed, TooLarge };

// Reads and deletes the reader's property: its type and bytes (format 32 items as the
// C longs Xlib gives).
Got take_property(ClipConnection& c, Atom* type, std::string* out) {
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (c.xl->XGetWindowProperty(c.d, c.w, c.atoms.property, 0, long(kX11ClipboardMax / 4 + 1), True,
                                 AnyPropertyType, type, &format, &items, &after, &data) != Success)
        return Got::Failed;
    const size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
    Got got = Got::Data;
    if (after) {
        got = Got::TooLarge;
    } else {
        try {
            out->assign(reinterpret_cast<const char*>(data), items * unit);
        } catch (const std::bad_alloc&) {
            got = Got::Failed;
        }
    }
    if (data) c.xl->XFree(data);
    return got;
}

// The pieces of an INCR transfer, appended to out until the empty one.
Got take_incremental(ClipConnection& c, size_t announced, std::string* out) {
    if (announced > kX11ClipboardMax) return Got::TooLarge;
    out->clear();
    for (;;) {
        const bool ready = c.wait(Clock::now() + kWait, [&](const XEvent& ev) {
            return ev.type == PropertyNotify && ev.xproperty.window == c.w && ev.xproperty.atom == c.atoms.property &&
                   ev.xproperty.state == PropertyNewValue;
        });
        if (!ready) return Got::Failed;
        Atom type = None;
        std::string piece;
        const Got got = take_property(c, &type, &piece);
        if (got != Got::Data) return got;
        if (piece.empty()) return Got::Data;
        if (out->size() + piece.size() > kX11ClipboardMax) return Got::TooLarge;
        try {
            out->append(piece);
        } catch (const std::bad_alloc&) {
            return Got::Failed;
        }
    }
}

// Asks the owner for the selection in the target: the data's type and bytes.
Got convert(ClipConnection& c, Atom target, Atom* type, std::string* out) {
    c.xl->XDeleteProperty(c.d, c.w, c.atoms.property);
    c.xl->XConvertSelection(c.d, c.atoms.clipboard, target, c.atoms.property, c.w, CurrentTime);
    c.xl->XFlush(c.d);
    Atom answered = None;
    const bool ready = c.wait(Clock::now() + kWait, [&](const XEvent& ev) {
        if (ev.type != SelectionNotify || ev.xselection.requestor != c.w || ev.xselection.target != target)
            return false;
        answered = ev.xselection.property;
        return true;
    });
    if (!ready) return Got::Failed;
    if (answered == None) return Got::Refused;
    const Got got = take_property(c, type, out);
    c.xl->XFlush(c.d);  // the delete asks an INCR owner for its first piece
    if (got != Got::Data || *type != c.atoms.incr) return got;
    long announced = 0;
    if (out->size() >= sizeof(long)) std::memcpy(&announced, out->data(), sizeof(long));
    return take_incremental(c, size_t(std::max(0L, announced)), out);
}

int error_of(Got got) { return got == Got::Failed || got == Got::TooLarge ? ERR_CLIPREAD : 0; }

std::string latin1_to_utf8(const std::string& in) {
    std::string out;
    out.reserve(in.size());
    for (unsigned char ch : in) {
        if (ch < 0x80) {
            out += char(ch);
        } else {
            out += char(0xC0 | ch >> 6);
            out += char(0x80 | (ch & 0x3F));
        }
    }
    return out;
}

// The best target of the owner's list for reading, and the kind it gives.
int choose(ClipConnection& c, const std::string& list, Atom* best) {
    std::vector<Atom> atoms(list.size() / sizeof(long));
    for (size_t i = 0; i < atoms.size(); ++i) {
        long v;
        std::memcpy(&v, list.data() + i * sizeof(long), sizeof(long));
        atoms[i] = Atom(v);
    }
    auto find = [&](const char* name) {
        const Atom a = c.xl->XInternAtom(c.d, name, True);
        return a != None && std::find(atoms.begin(), atoms.end(), a) != atoms.end() ? a : Atom(None);
    };
    for (const char* name : kImageTargets)
        if ((*best = find(name))) return OS_CLIPBOARD_IMAGE;
    for (const char* name : kTextTargets)
        if ((*best = find(name))) return OS_CLIPBOARD_TEXT;
    *best = None;
    for (Atom a : atoms) {
        bool meta = false;
        for (const char* m : kMetaTargets) meta = meta || a == c.xl->XInternAtom(c.d, m, True);
        if (!meta) return OS_CLIPBOARD_OTHER;
    }
    return OS_CLIPBOARD_EMPTY;
}

// ---- serving ----

struct Offer {
    Atom target;
    Atom type;
    std::string bytes;
};

// An INCR transfer under way to one requestor.
struct Transfer {
    Window requestor;
    Atom property;
    Atom type;
    const std::string* bytes;
    size_t sent;
    Clock::time_point deadline;
};

// A worker thread with its own connection, told to stop through a pipe. The class that
// runs it stops it in its own destructor, before its members go.
class Worker {
  protected:
    bool make_pipe() { return pipe(wake_) == 0; }
    bool stop_requested() {
        pollfd fd{wake_[0], POLLIN, 0};
        return poll(&fd, 1, 0) > 0;
    }
    void stop() {
        if (wake_[1] >= 0) (void)!write(wake_[1], "x", 1);
        if (thread_.joinable()) thread_.join();
        for (int& fd : wake_) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    }
    std::thread thread_;
    int wake_[2] = {-1, -1};
};

class Owner : Worker {
  public:
    // Starts the worker and waits until it owns the selection (or failed to).
    int start(std::string bytes, int image) {
        if (!make_pipe()) return ERR_CLIPWRITE;
        std::promise<int> owned;
        std::future<int> result = owned.get_future();
        try {
            thread_ = std::thread([this, bytes = std::move(bytes), image, p = std::move(owned)]() mutable {
                run(std::move(bytes), image, p);
            });
        } catch (const std::exception&) {
            return ERR_CLIPWRITE;
        }
        if (result.wait_for(kWait * 2) != std::future_status::ready) return ERR_CLIPWRITE;
        return result.get();
    }
    ~Owner() { stop(); }

  private:
    void run(std::string bytes, int image, std::promise<int>& owned) {
        ClipConnection c;
        if (!c.open()) {
            c.close();
            owned.set_value(ERR_CLIPOPEN);
            return;
        }
        std::vector<Offer> offers;
        try {
            offers = make_offers(c, std::move(bytes), image);
        } catch (const std::bad_alloc&) {
            c.close();
            owned.set_value(ERR_MEM);
            return;
        }
        c.xl->XSetSelectionOwner(c.d, c.atoms.clipboard, c.w, CurrentTime);
        const bool ours = c.xl->XGetSelectionOwner(c.d, c.atoms.clipboard) == c.w;
        owned.set_value(ours ? 0 : ERR_CLIPWRITE);
        if (ours) serve(c, offers);
        c.close();
    }

    static std::vector<Offer> make_offers(ClipConnection& c, std::string bytes, int image) {
        std::vector<Offer> offers;
        auto atom = [&](const char* name) { return c.xl->XInternAtom(c.d, name, False); };
        if (image) {
            offers.push_back({atom("image/png"), atom("image/png"), std::move(bytes)});
            return offers;
        }
        std::string latin1;
        for (size_t i = 0; i < bytes.size();) {
            const unsigned char ch = bytes[i];
            const size_t len = ch >= 0xF0 ? 4 : ch >= 0xE0 ? 3 : ch >= 0xC0 ? 2 : 1;
            if (ch < 0x80) latin1 += char(ch);
            else if (len == 2 && i + 1 < bytes.size() && ch <= 0xC3)
                latin1 += char((ch & 0x1F) << 6 | (bytes[i + 1] & 0x3F));
            else latin1 += '?';
            i += len;
        }
        offers.push_back({c.atoms.utf8, c.atoms.utf8, bytes});
        offers.push_back({atom("text/plain;charset=utf-8"), atom("text/plain;charset=utf-8"), bytes});
        offers.push_back({XA_STRING, XA_STRING, std::move(latin1)});
        offers.push_back({atom("TEXT"), c.atoms.utf8, std::move(bytes)});
        return offers;
    }

    void serve(ClipConnection& c, const std::vector<Offer>& offers) {
        std::vector<Transfer> transfers;
        const size_t piece = std::min(kPieceMax, size_t(std::max(1024L, c.xl->XMaxRequestSize(c.d) * 4 - 256)));
        bool lost = false;
        while (!lost) {
            // Idle transfers are given up.
            const auto now = Clock::now();
            transfers.erase(std::remove_if(transfers.begin(), transfers.end(),
                                           [&](const Transfer& t) { return t.deadline < now; }),
                            transfers.end());
            const bool event = c.wait(now + kWait, [&](const XEvent& ev) {
                if (ev.type == SelectionClear) lost = true;
                else if (ev.type == SelectionRequest) answer(c, ev.xselectionrequest, offers, piece, &transfers);
                else if (ev.type == PropertyNotify && ev.xproperty.state == PropertyDelete) next_piece(c, ev, piece, &transfers);
                c.xl->XFlush(c.d);
                return lost;
            }, wake_[0]);
            if (!event && (c.broken || stop_requested())) break;
        }
    }

    static void answer(ClipConnection& c, const XSelectionRequestEvent& req, const std::vector<Offer>& offers, size_t piece,
                       std::vector<Transfer>* transfers) {
        const Atom property = req.property != None ? req.property : req.target;
        bool ok = false;
        if (req.target == c.atoms.targets) {
            std::vector<Atom> list{c.atoms.targets};
            for (const Offer& o : offers) list.push_back(o.target);
            c.xl->XChangeProperty(c.d, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                                  reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
            ok = true;
        }
        for (const Offer& o : offers) {
            if (ok || o.target != req.target) continue;
            ok = true;
            if (o.bytes.size() <= piece) {
                c.xl->XChangeProperty(c.d, req.requestor, property, o.type, 8, PropModeReplace,
                                      reinterpret_cast<const unsigned char*>(o.bytes.data()), int(o.bytes.size()));
            } else {
                const long size = long(o.bytes.size());
                c.xl->XSelectInput(c.d, req.requestor, PropertyChangeMask);
                c.xl->XChangeProperty(c.d, req.requestor, property, c.atoms.incr, 32, PropModeReplace,
                                      reinterpret_cast<const unsigned char*>(&size), 1);
                transfers->push_back({req.requestor, property, o.type, &o.bytes, 0, Clock::now() + kWait});
            }
        }
        XEvent ev{};
        ev.xselection.type = SelectionNotify;
        ev.xselection.display = req.display;
        ev.xselection.requestor = req.requestor;
        ev.xselection.selection = req.selection;
        ev.xselection.target = req.target;
        ev.xselection.property = ok ? property : None;
        ev.xselection.time = req.time;
        c.xl->XSendEvent(c.d, req.requestor, False, NoEventMask, &ev);
    }

    // The requestor took a piece (deleted the property): the next one, the empty one at
    // the end.
    static void next_piece(ClipConnection& c, const XEvent& ev, size_t piece, std::vector<Transfer>* transfers) {
        for (auto it = transfers->begin(); it != transfers->end(); ++it) {
            if (it->requestor != ev.xproperty.window || it->property != ev.xproperty.atom) continue;
            const size_t n = std::min(piece, it->bytes->size() - it->sent);
            c.xl->XChangeProperty(c.d, it->requestor, it->property, it->type, 8, PropModeReplace,
                                  reinterpret_cast<const unsigned char*>(it->bytes->data() + it->sent), int(n));
            if (n == 0) {
                c.xl->XSelectInput(c.d, it->requestor, NoEventMask);
                transfers->erase(it);
            } else {
                it->sent += n;
                it->deadline = Clock::now() + kWait;
            }
            return;
        }
    }

};

// Tells of every new owner of the selection (the extension XFixes reports them).
class Watcher : Worker {
  public:
    Watcher(void (*changed)(void*), void* user) : changed_(changed), user_(user) {}
    ~Watcher() { stop(); }
    // Starts the worker and waits until the X server reports new owners to it (or it
    // could not ask for that): an owner that comes right after the watch was asked for
    // is told of, however late the worker started.
    bool start() {
        if (!make_pipe()) return false;
        std::promise<void> armed;
        std::future<void> ready = armed.get_future();
        try {
            thread_ = std::thread([this, p = std::move(armed)]() mutable { run(p); });
        } catch (const std::exception&) {
            return false;
        }
        (void)ready.wait_for(kWait * 2);
        return true;
    }

  private:
    void run(std::promise<void>& armed) {
        const XFixesLib* xf = xfixes_lib();
        ClipConnection c;
        int base = 0, error = 0, major = 5, minor = 0;
        if (xf && c.open() && xf->XFixesQueryExtension(c.d, &base, &error) &&
            xf->XFixesQueryVersion(c.d, &major, &minor)) {
            xf->XFixesSelectSelectionInput(c.d, c.w, c.atoms.clipboard, kXFixesSetSelectionOwnerMask);
            c.xl->XSync(c.d, False);  // the server has taken the request
            armed.set_value();
            for (;;) {
                const bool notice = c.wait(
                    Clock::now() + kWait, [&](const XEvent& ev) { return ev.type == base + kXFixesSelectionNotify; },
                    wake_[0]);
                if (notice) changed_(user_);
                else if (c.broken || stop_requested()) break;
            }
        } else {
            armed.set_value();
        }
        c.close();
    }

    void (*changed_)(void*);
    void* user_;
};

std::unique_ptr<Owner> g_owner;      // main thread only
std::unique_ptr<Watcher> g_watcher;  // main thread only

}  // namespace

int x11_clipboard_ready() { return reader() != nullptr; }

void x11_clipboard_watch(void (*changed)(void* user), void* user) {
    g_watcher.reset();
    if (!changed || !reader()) return;
    auto watcher = std::make_unique<Watcher>(changed, user);
    if (watcher->start()) g_watcher = std::move(watcher);
}

int x11_clipboard_set(const std::string& bytes, int image) {
    if (!reader()) return ERR_CLIPOPEN;
    // The new owner takes the selection over from the old one (there is no moment
    // without an owner); a failure leaves the clipboard empty.
    auto owner = std::make_unique<Owner>();
    const int rc = owner->start(bytes, image);
    g_owner.reset();
    if (rc) {
        owner.reset();
        x11_clipboard_clear();
        return rc;
    }
    g_owner = std::move(owner);
    return 0;
}

int x11_clipboard_clear() {
    g_owner.reset();
    ClipConnection* c = reader();
    if (!c) return ERR_CLIPOPEN;
    c->xl->XSetSelectionOwner(c->d, c->atoms.clipboard, None, CurrentTime);
    c->xl->XSync(c->d, False);
    return 0;
}

int x11_clipboard_read(int* kind, std::string* bytes) {
    *kind = OS_CLIPBOARD_EMPTY;
    ClipConnection* c = reader();
    if (!c) return ERR_CLIPOPEN;
    if (c->xl->XGetSelectionOwner(c->d, c->atoms.clipboard) == None) return 0;
    Atom type = None, best = None;
    std::string list;
    Got got = convert(*c, c->atoms.targets, &type, &list);
    if (int rc = error_of(got)) return rc;
    if (got == Got::Refused) {
        // An owner without a target list is asked for text when it is read.
        *kind = OS_CLIPBOARD_OTHER;
        if (!bytes) return 0;
        got = convert(*c, c->atoms.utf8, &type, bytes);
        if (got == Got::Refused) return 0;
        if (got != Got::Data) return ERR_CLIPREAD;
        *kind = OS_CLIPBOARD_TEXT;
        return 0;
    }
    *kind = choose(*c, list, &best);
    if (!bytes || (*kind != OS_CLIPBOARD_TEXT && *kind != OS_CLIPBOARD_IMAGE)) return 0;
    got = convert(*c, best, &type, bytes);
    if (got != Got::Data) return ERR_CLIPREAD;
    if (*kind == OS_CLIPBOARD_TEXT && type == XA_STRING) *bytes = latin1_to_utf8(*bytes);
    return 0;
}
