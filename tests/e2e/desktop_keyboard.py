"""Types text on the X desktop's keyboard as a user does: each character is the key that
carries it in one of the keyboard's layouts (run-in-desktop gives Xvfb the "us" and "ara"
layouts with Alt+Shift between them), pressed with Shift or the third-level key when its
level needs them, after switching to its layout with the keyboard's own group switch.

The keys go through XTEST as press and release events, so the server's XKB turns them into
characters and group changes exactly as for a real keyboard; the keyboard map never
changes while typing. (Binding a character to a spare keycode for one press, as xdotool
does, loses characters: the window's toolkit looks the keycode up only when it handles the
press, in the map it fetches after the change notice, and by then the binding may already
be undone.)
"""
import ctypes
import os
import re
import subprocess
import time

# The keys a user holds to reach a key's other levels, and the modifier keys that can start
# a group switch chord (Alt+Shift, Ctrl+Shift, ...).
LEVEL_KEYS = ("Shift_L", "ISO_Level3_Shift")
CHORD_KEYS = ("Shift_L", "Alt_L", "Control_L", "Super_L", "Shift_R", "Alt_R", "Control_R")
XKB_USE_CORE_KBD = 0x0100
# The typing block: the rows of letters and digits, the space bar and the keys beside them
# (not the keypad, whose keys send keypad keysyms).
TEXT_KEY = re.compile(r"A[EDCB]\d\d|TLDE|BKSL|LSGT|SPCE")


class _XkbState(ctypes.Structure):
    _fields_ = [("group", ctypes.c_ubyte), ("locked_group", ctypes.c_ubyte),
                ("base_group", ctypes.c_ushort), ("latched_group", ctypes.c_ushort),
                ("mods", ctypes.c_ubyte), ("base_mods", ctypes.c_ubyte), ("latched_mods", ctypes.c_ubyte),
                ("locked_mods", ctypes.c_ubyte), ("compat_state", ctypes.c_ubyte), ("grab_mods", ctypes.c_ubyte),
                ("compat_grab_mods", ctypes.c_ubyte), ("lookup_mods", ctypes.c_ubyte),
                ("compat_lookup_mods", ctypes.c_ubyte), ("ptr_buttons", ctypes.c_ushort)]


def _libraries():
    x11 = ctypes.CDLL("libX11.so.6")
    xtst = ctypes.CDLL("libXtst.so.6")
    xkb = ctypes.CDLL("libxkbcommon.so.0")
    vp, u32 = ctypes.c_void_p, ctypes.c_uint32
    x11.XOpenDisplay.restype = vp
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XSync.argtypes = [vp, ctypes.c_int]
    x11.XkbGetState.argtypes = [vp, ctypes.c_uint, ctypes.POINTER(_XkbState)]
    xtst.XTestFakeKeyEvent.argtypes = [vp, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    xkb.xkb_context_new.restype = vp
    xkb.xkb_context_new.argtypes = [ctypes.c_int]
    xkb.xkb_context_set_log_level.argtypes = [vp, ctypes.c_int]
    xkb.xkb_keymap_new_from_string.restype = vp
    xkb.xkb_keymap_new_from_string.argtypes = [vp, ctypes.c_char_p, ctypes.c_int, ctypes.c_int]
    for name in ("xkb_keymap_min_keycode", "xkb_keymap_max_keycode", "xkb_keymap_num_layouts"):
        getattr(xkb, name).restype = u32
        getattr(xkb, name).argtypes = [vp]
    xkb.xkb_state_new.restype = vp
    xkb.xkb_state_new.argtypes = [vp]
    xkb.xkb_state_unref.argtypes = [vp]
    xkb.xkb_state_update_mask.argtypes = [vp, u32, u32, u32, u32, u32, u32]
    xkb.xkb_state_update_key.argtypes = [vp, u32, ctypes.c_int]
    xkb.xkb_state_key_get_utf32.restype = u32
    xkb.xkb_state_key_get_utf32.argtypes = [vp, u32]
    xkb.xkb_state_key_get_one_sym.restype = u32
    xkb.xkb_state_key_get_one_sym.argtypes = [vp, u32]
    xkb.xkb_state_serialize_layout.restype = u32
    xkb.xkb_state_serialize_layout.argtypes = [vp, ctypes.c_int]
    xkb.xkb_keymap_key_get_name.restype = ctypes.c_char_p
    xkb.xkb_keymap_key_get_name.argtypes = [vp, u32]
    xkb.xkb_keysym_from_name.restype = u32
    xkb.xkb_keysym_from_name.argtypes = [ctypes.c_char_p, ctypes.c_int]
    return x11, xtst, xkb


class Keyboard:
    """The desktop's keyboard, read once from the X server (DISPLAY)."""

    def __init__(self):
        self.x11, self.xtst, self.xkb = _libraries()
        self.display = self.x11.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("cannot open the X display")
        # The map the server holds, compiled again here to learn which key gives what.
        text = subprocess.run(["xkbcomp", "-xkb", os.environ["DISPLAY"], "-"], check=True,
                              capture_output=True).stdout
        context = self.xkb.xkb_context_new(0)
        self.xkb.xkb_context_set_log_level(context, 10)
        self.keymap = self.xkb.xkb_keymap_new_from_string(context, text, 1, 0)
        if not self.keymap:
            raise RuntimeError("cannot read the X server's keyboard map")
        self.keycodes = range(self.xkb.xkb_keymap_min_keycode(self.keymap),
                              self.xkb.xkb_keymap_max_keycode(self.keymap) + 1)
        self.layouts = self.xkb.xkb_keymap_num_layouts(self.keymap)
        self.text_keys = [k for k in self.keycodes if TEXT_KEY.fullmatch(self._name(k))]
        self.chars = [self._characters(layout) for layout in range(self.layouts)]
        self.group_switch = self._group_switch()

    def _name(self, key):
        return (self.xkb.xkb_keymap_key_get_name(self.keymap, key) or b"").decode()

    def _sym(self, name):
        return self.xkb.xkb_keysym_from_name(name.encode(), 0)

    def _simulate(self, layout, keys, then=None):
        """Runs key presses through the map as the server would, from no modifiers in
        `layout`; answers then(state) with the presses held, or the layout afterwards."""
        state = self.xkb.xkb_state_new(self.keymap)
        try:
            self.xkb.xkb_state_update_mask(state, 0, 0, 0, 0, 0, layout)
            for key, down in keys:
                self.xkb.xkb_state_update_key(state, key, 1 if down else 0)
            return then(state) if then else self.xkb.xkb_state_serialize_layout(state, 128)
        finally:
            self.xkb.xkb_state_unref(state)

    def _syms(self, layout, held=()):
        """Each key's keysym in `layout` with the keys `held` down."""
        return self._simulate(layout, [(k, True) for k in held],
                              lambda s: {key: self.xkb.xkb_state_key_get_one_sym(s, key) for key in self.keycodes})

    def key_of(self, sym_name, layout=0):
        """The first key whose first level in `layout` carries the keysym."""
        sym = self._sym(sym_name)
        return next((key for key, s in self._syms(layout).items() if s == sym), None)

    def _characters(self, layout):
        """Each character `layout` types on the keys users type text with: its key and the
        level keys held with it, the fewest such keys first."""
        held_sets = [()]
        level_keys = [k for k in (self.key_of(name, layout) for name in LEVEL_KEYS) if k is not None]
        for i, first in enumerate(level_keys):
            held_sets.append((first,))
            held_sets += [(first, other) for other in level_keys[i + 1:]]
        found = {}
        for held in held_sets:
            def read(state):
                return {key: self.xkb.xkb_state_key_get_utf32(state, key) for key in self.text_keys}
            for key, code in self._simulate(layout, [(k, True) for k in held], read).items():
                if code >= 0x20 and code != 0x7f and chr(code) not in found:
                    found[chr(code)] = (key, held)
        return found

    def _group_switch(self):
        """The keys that move the keyboard to its next layout, as a chord held in order: a key
        carrying ISO_Next_Group, alone or after one modifier key."""
        if self.layouts < 2:
            return None
        next_group = self._sym("ISO_Next_Group")
        modifiers = [None] + [k for k in (self.key_of(name) for name in CHORD_KEYS) if k is not None]
        for modifier in modifiers:
            held = (modifier,) if modifier else ()
            for key, sym in self._syms(0, held).items():
                chord = [*held, key]
                presses = [(k, True) for k in chord] + [(k, False) for k in reversed(chord)]
                if sym == next_group and key != modifier and self._simulate(0, presses) == 1:
                    return chord
        raise RuntimeError("the keyboard has layouts but no key that switches between them")

    def layout(self):
        state = _XkbState()
        self.x11.XkbGetState(self.display, XKB_USE_CORE_KBD, ctypes.byref(state))
        return state.group

    def _keys(self, held, key):
        """Holds `held` in order, presses and releases `key`, lets go of `held`."""
        for k in held:
            self.xtst.XTestFakeKeyEvent(self.display, k, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.display, key, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.display, key, 0, 0)
        for k in reversed(held):
            self.xtst.XTestFakeKeyEvent(self.display, k, 0, 0)
        self.x11.XSync(self.display, 0)

    def switch_to(self, layout):
        for _ in range(self.layouts):
            current = self.layout()
            if current == layout:
                return
            *held, key = self.group_switch
            self._keys(held, key)
            deadline = time.monotonic() + 2
            while self.layout() == current and time.monotonic() < deadline:
                time.sleep(0.01)
        if self.layout() != layout:
            raise RuntimeError(f"the keyboard did not switch to layout {layout}")

    def type(self, text):
        """Types `text`, staying in the current layout while it has the next character."""
        for ch in text:
            layout = self.layout()
            if ch not in self.chars[layout]:
                layout = next((n for n in range(self.layouts) if ch in self.chars[n]), None)
                if layout is None:
                    raise ValueError(f"no key of the keyboard types {ch!r}")
                self.switch_to(layout)
            key, held = self.chars[layout][ch]
            self._keys(held, key)

    def press(self, key, modifier=None):
        """Presses a key as for a shortcut, whatever the layout: `key` is a keysym name
        (BackSpace) or a character, which names the key carrying it in the first layout;
        `modifier` is the keysym name of a key held with it (Control_L)."""
        target = self.key_of(key) if len(key) > 1 else self.chars[0][key][0]
        self._keys([self.key_of(modifier)] if modifier else [], target)


_keyboard = None


def keyboard():
    global _keyboard
    if _keyboard is None:
        _keyboard = Keyboard()
    return _keyboard
