#include "activity/x11_record_hook.hpp"

#include <memory>

#include <X11/Xlib.h>
#include <X11/Xlibint.h>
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
static_assert(velmor::activity::RecordedEventRange{}.first == kXKeyPress &&
              velmor::activity::RecordedEventRange{}.last == kXMotionNotify);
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

// Xlib's default answer to a protocol error is to end the process. An error of a RECORD
// request on the listener's own connections is instead a failure of the hook, so each of
// them gets an error hook of its own (the process-wide handler, which the toolkit owns,
// stays untouched). Only the listener thread uses these connections.
thread_local bool record_request_failed = false;

int on_record_error(Display*, xError* error, XExtCodes* codes, int* result) {
    if (error->majorCode != codes->major_opcode) return 0;  // not ours: the usual handler
    record_request_failed = true;
    *result = 0;
    return 1;
}

bool trap_record_errors(Display* display) {
    XExtCodes* codes = XInitExtension(display, "RECORD");
    if (codes == nullptr) return false;
    XESetError(display, codes->extension, &on_record_error);
    return true;
}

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

Status<HookError> run_record_hook(const char* display_name, RecordedEventRange events, InputSink sink,
                                  void* context) {
    using K = HookError::Kind;
    record_request_failed = false;
    DisplayPtr control(XOpenDisplay(display_name));
    if (!control) return fail(HookError{K::NoDisplay});

    // Asked plainly first: libXtst's own lookup writes a line to stderr when it is missing.
    int opcode = 0, first_event = 0, first_error = 0;
    if (!XQueryExtension(control.get(), "RECORD", &opcode, &first_event, &first_error)) {
        return fail(HookError{K::NoRecordExtension});
    }
    int major = 0, minor = 0;
    if (!XRecordQueryVersion(control.get(), &major, &minor) || !trap_record_errors(control.get())) {
        return fail(HookError{K::NoRecordExtension});
    }

    std::unique_ptr<XRecordRange, XFreeDeleter> range(XRecordAllocRange());
    if (!range) return fail(HookError{K::RangeAllocationFailed});
    range->device_events.first = events.first;
    range->device_events.last = events.last;

    XRecordClientSpec clients = XRecordAllClients;
    XRecordRange* ranges[] = {range.get()};
    const XRecordContext id = XRecordCreateContext(control.get(), 0, &clients, 1, ranges, 1);
    if (id == 0) return fail(HookError{K::CreateContextFailed});
    RecordContext record(control.get(), id);
    // The context must exist on the server before another connection enables it.
    XSync(control.get(), False);
    if (record_request_failed) return fail(HookError{K::CreateContextFailed});

    // Enabling blocks its connection for good, so the data stream gets a connection of its own.
    DisplayPtr data(XOpenDisplay(display_name));
    if (!data) return fail(HookError{K::NoDisplay});
    if (!trap_record_errors(data.get())) return fail(HookError{K::NoRecordExtension});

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

InputHook x11_record_hook(std::optional<std::string> display_name, RecordedEventRange range) {
    return [name = std::move(display_name), range](InputSink sink, void* context) -> Status<HookError> {
        return run_record_hook(name ? name->c_str() : nullptr, range, sink, context);
    };
}

}  // namespace velmor::activity
