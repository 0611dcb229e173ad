#pragma once
// The X server's view of the program's windows, as a desktop sees them: found by title,
// closed with WM_DELETE_WINDOW as a title bar's close button does, focus and geometry read.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <optional>
#include <string>
#include <vector>

namespace velmor::testing {

class X11Windows {
public:
    X11Windows() : dpy_(XOpenDisplay(nullptr)) {
        // Windows come and go under our feet; a request about one that just went is no fault.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~X11Windows() {
        if (dpy_) XCloseDisplay(dpy_);
    }
    bool ok() const { return dpy_ != nullptr; }

    // Mapped top-level windows whose title is `title`.
    std::vector<Window> find(const std::string& title) {
        std::vector<Window> out;
        Window root_return, parent;
        Window* children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(dpy_, DefaultRootWindow(dpy_), &root_return, &parent, &children, &n)) return out;
        for (unsigned i = 0; i < n; ++i) {
            XWindowAttributes attrs;
            if (!XGetWindowAttributes(dpy_, children[i], &attrs) || attrs.map_state != IsViewable) continue;
            if (name(children[i]) == title) out.push_back(children[i]);
        }
        if (children) XFree(children);
        return out;
    }

    // Titles of the mapped top-level windows, bottom of the stack first.
    std::vector<std::string> stacking() {
        std::vector<std::string> out;
        Window root_return, parent;
        Window* children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(dpy_, DefaultRootWindow(dpy_), &root_return, &parent, &children, &n)) return out;
        for (unsigned i = 0; i < n; ++i) {
            XWindowAttributes attrs;
            if (XGetWindowAttributes(dpy_, children[i], &attrs) && attrs.map_state == IsViewable) {
                std::string title = name(children[i]);
                if (!title.empty()) out.push_back(title);
            }
        }
        if (children) XFree(children);
        return out;
    }

    std::string name(Window w) {
        Atom utf8 = XInternAtom(dpy_, "UTF8_STRING", False);
        Atom net_name = XInternAtom(dpy_, "_NET_WM_NAME", False);
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        std::string out;
        if (XGetWindowProperty(dpy_, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
                Success &&
            data) {
            out.assign(reinterpret_cast<char*>(data), count);
            XFree(data);
        }
        return out;
    }

    void close(Window w) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy_, w, False, NoEventMask, &ev);
        XFlush(dpy_);
    }

    // The top-level window that holds the input focus (focus may sit on a child of it).
    std::optional<Window> focused_toplevel() {
        Window w;
        int revert;
        XGetInputFocus(dpy_, &w, &revert);
        if (w == None || w == PointerRoot) return std::nullopt;
        for (;;) {
            Window root, parent;
            Window* children = nullptr;
            unsigned n = 0;
            if (!XQueryTree(dpy_, w, &root, &parent, &children, &n)) return std::nullopt;
            if (children) XFree(children);
            if (parent == root) return w;
            w = parent;
        }
    }

    struct Geometry {
        int x, y, width, height;
    };
    Geometry geometry(Window w) {
        XWindowAttributes a;
        XGetWindowAttributes(dpy_, w, &a);
        return {a.x, a.y, a.width, a.height};
    }
    Geometry screen() {
        return {0, 0, DisplayWidth(dpy_, DefaultScreen(dpy_)), DisplayHeight(dpy_, DefaultScreen(dpy_))};
    }

private:
    Display* dpy_;
};

}  // namespace velmor::testing
