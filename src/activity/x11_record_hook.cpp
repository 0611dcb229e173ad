#include "activity/x11_record_hook.hpp"

#include <memory>

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>

// Xlib's event type macros share their names with InputEventKind's values.
namespace {
constexpr int kXKeyPress = KeyPress;
constexpr int kXKeyRelease = KeyRelease;
constexpr int kXButtonPress = ButtonPress;
constexpr int kXButtonRelease = ButtonRelease;
constexpr int kXMotionNotify = MotionNotify;
}  // namespace
#undef KeyPress
#undef KeyRelease
#undef ButtonPress
#undef ButtonRelease
#undef MotionNotify
#undef Status  // Xlib spells int this way; ours is velmor::Status

namespace velmor::activity {
namespace {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct XFreeDeleter {
    void operator()(void* p) const { XFree(p); }
};

// A record context created on the control connection; freed there.
class RecordContext {
public:
    RecordContext(Display* control, XRecordContext id) : control_(control), id_(id) {}
    ~RecordContext() {
        XRecordFreeContext(control_, id_);
        XSync(control_, False);
    }
    RecordContext(const RecordContext&) = delete;
    RecordContext& operator=(const RecordContext&) = delete;
    XRecordContext id() const { return id_; }

private:
    Display* control_;
    XRecordContext id_;
};

struct Interceptor {
    InputSink sink;
    void* context;
};

// Runs on the data connection for every recorded datum. Only the event type is read.
void on_intercept(XPointer closure, XRecordInterceptData* data) {
    if (data->category == XRecordFromServer && data->data != nullptr && data->data_len > 0) {
        if (auto kind = input_kind_of_core_event(data->data[0])) {
            const auto* interceptor = reinterpret_cast<const Interceptor*>(closure);
            interceptor->sink(interceptor->context, *kind);
        }
    }
    XRecordFreeData(data);
}

Status<HookError> run_record_hook(const char* display_name, InputSink sink, void* context) {
    using K = HookError::Kind;
    DisplayPtr control(XOpenDisplay(display_name));
    if (!control) return fail(HookError{K::NoDisplay});

    int major = 0, minor = 0;
    if (!XRecordQueryVersion(control.get(), &major, &minor)) return fail(HookError{K::NoRecordExtension});

    std::unique_ptr<XRecordRange, XFreeDeleter> range(XRecordAllocRange());
    if (!range) return fail(HookError{K::RangeAllocationFailed});
    // Key press and release, button press and release, pointer motion: nothing else.
    range->device_events.first = kXKeyPress;
    range->device_events.last = kXMotionNotify;

    XRecordClientSpec clients = XRecordAllClients;
    XRecordRange* ranges[] = {range.get()};
    const XRecordContext id = XRecordCreateContext(control.get(), 0, &clients, 1, ranges, 1);
    if (id == 0) return fail(HookError{K::CreateContextFailed});
    RecordContext record(control.get(), id);
    // The context must exist on the server before another connection enables it.
    XSync(control.get(), False);

    // Enabling blocks its connection for good, so the data stream gets a connection of its own.
    DisplayPtr data(XOpenDisplay(display_name));
    if (!data) return fail(HookError{K::NoDisplay});

    Interceptor interceptor{sink, context};
    if (!XRecordEnableContext(data.get(), record.id(), &on_intercept, reinterpret_cast<XPointer>(&interceptor))) {
        return fail(HookError{K::EnableContextFailed});
    }
    return {};
}

}  // namespace

std::optional<InputEventKind> input_kind_of_core_event(std::uint8_t type) {
    switch (type & 0x7f) {
        case kXKeyPress: return InputEventKind::KeyPress;
        case kXKeyRelease: return InputEventKind::KeyRelease;
        case kXButtonPress: return InputEventKind::ButtonPress;
        case kXButtonRelease: return InputEventKind::ButtonRelease;
        case kXMotionNotify: return InputEventKind::PointerMotion;
        default: return std::nullopt;
    }
}

InputHook x11_record_hook(std::optional<std::string> display_name) {
    return [name = std::move(display_name)](InputSink sink, void* context) -> Status<HookError> {
        return run_record_hook(name ? name->c_str() : nullptr, sink, context);
    };
}

}  // namespace velmor::activity
