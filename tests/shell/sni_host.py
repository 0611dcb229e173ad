#!/usr/bin/python3
"""A desktop's tray host for tests: owns org.kde.StatusNotifierWatcher on the session bus,
prints "item BUS PATH" for each registered item, and drives the item's menu through its
com.canonical.dbusmenu interface on commands read from standard input:
  labels          -> "labels JSON" (a list of {"id", "label", "type"} of the top level)
  icon            -> "icon NAME" (the item's IconName)
  click LABEL     -> "clicked ID", or "missing LABEL"
It prints "ready" once it owns the name."""
import json
import sys

from gi.repository import Gio, GLib

WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
<method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
<property name="RegisteredStatusNotifierItems" type="as" access="read"/>
<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
<property name="ProtocolVersion" type="i" access="read"/>
<signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
<signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
<signal name="StatusNotifierHostRegistered"/>
</interface></node>"""

items = []
bus = None


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        service = params.unpack()[0]
        if service.startswith("/"):
            item = (sender, service)
        else:
            item = (service, "/StatusNotifierItem")
        items.append(item)
        invocation.return_value(None)
        conn.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                         "StatusNotifierItemRegistered", GLib.Variant("(s)", ("%s%s" % item,)))
        say("item %s %s" % item)
    else:
        invocation.return_value(None)


def on_get(conn, sender, path, iface, prop):
    if prop == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", ["%s%s" % i for i in items])
    if prop == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def menu_of(item):
    name, path = item
    reply = bus.call_sync(name, path, "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")),
                          GLib.VariantType("(v)"), Gio.DBusCallFlags.NONE, 5000, None)
    return name, reply.unpack()[0]


def top_level(item):
    name, menu = menu_of(item)
    bus.call_sync(name, menu, "com.canonical.dbusmenu", "AboutToShow", GLib.Variant("(i)", (0,)),
                  None, Gio.DBusCallFlags.NONE, 5000, None)
    reply = bus.call_sync(name, menu, "com.canonical.dbusmenu", "GetLayout",
                          GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE, 5000, None)
    _, (_, _, children) = reply.unpack()
    out = []
    for child in children:
        cid, props, _ = child
        out.append({"id": cid, "label": props.get("label", ""), "type": props.get("type", "standard")})
    return name, menu, out


def on_line(source, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    words = line.rstrip("\n").split(" ", 1)
    try:
        if not items:
            say("error no item")
        elif words[0] == "labels":
            _, _, entries = top_level(items[-1])
            say("labels " + json.dumps(entries, ensure_ascii=False))
        elif words[0] == "icon":
            name, path = items[-1]
            reply = bus.call_sync(name, path, "org.freedesktop.DBus.Properties", "Get",
                                  GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "IconName")),
                                  GLib.VariantType("(v)"), Gio.DBusCallFlags.NONE, 5000, None)
            say("icon " + reply.unpack()[0])
        elif words[0] == "click":
            name, menu, entries = top_level(items[-1])
            match = [e for e in entries if e["label"] == words[1]]
            if not match:
                say("missing " + words[1])
            else:
                bus.call_sync(name, menu, "com.canonical.dbusmenu", "Event",
                              GLib.Variant("(isvu)", (match[0]["id"], "clicked", GLib.Variant("i", 0), 0)),
                              None, Gio.DBusCallFlags.NONE, 5000, None)
                say("clicked %d" % match[0]["id"])
    except GLib.Error as e:
        say("error " + e.message)
    return True


def on_bus(conn, name):
    global bus
    bus = conn
    info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
    conn.register_object("/StatusNotifierWatcher", info, on_call, on_get, None)


loop = GLib.MainLoop()
Gio.bus_own_name(Gio.BusType.SESSION, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                 on_bus, lambda c, n: say("ready"), lambda c, n: (say("lost"), loop.quit()))
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_line)
loop.run()
