#!/usr/bin/env python3
"""End-to-end test of the tray icon on a StatusNotifier desktop, inside its own Xvfb and private
session bus (scripts/with-display.sh). Needs Python's GObject bindings (python3-gi).

  sni_e2e.py <tamberlyn> <xprobe>

This driver is the desktop's side: it serves org.kde.StatusNotifierWatcher with a host
registered, as a panel does, and trayer runs as an XEmbed tray beside it. The program's item
registers; the driver reads its properties (tooltip, title, icon), calls Activate and
SecondaryActivate, opens ContextMenu, reads the exported menu (com.canonical.dbusmenu) and
clicks its entries. Without the watcher the program falls back on an XEmbed icon, and leaves
it again when a watcher with a host comes back. Quit from the exported menu ends with 0.
"""
import json
import os
import queue
import subprocess
import sys
import threading
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from e2e_support import APP_ID, check, private_env, xdo  # noqa: E402

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
  <signal name="StatusNotifierHostUnregistered"/>
</interface></node>"""
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"


class Watcher:
    """A stand-in StatusNotifier watcher with one host registered: it records the items that
    register (sender and the service name they give)."""

    def __init__(self, bus):
        self.bus = bus
        self.items = []
        self.info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        self.reg = bus.register_object("/StatusNotifierWatcher", self.info, self._call, self._get, None)
        self.owner = None

    def _call(self, bus, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            self.items.append((sender, params.unpack()[0]))
            bus.emit_signal(None, "/StatusNotifierWatcher", WATCHER, "StatusNotifierItemRegistered",
                            GLib.Variant("(s)", (params.unpack()[0],)))
        invocation.return_value(None)

    def _get(self, bus, sender, path, iface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [s for _, s in self.items])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def own(self):
        got = threading.Event()
        self.owner = Gio.bus_own_name_on_connection(self.bus, WATCHER, Gio.BusNameOwnerFlags.NONE,
                                                    lambda *a: got.set(), None)
        return got.wait(10)

    def disown(self):
        Gio.bus_unown_name(self.owner)
        self.owner = None
        self.items.clear()


class App:
    """The program with the tray hook (tests/tray/hook.js): its reports, waited for by predicate."""

    def __init__(self, exe, env):
        self.proc = subprocess.Popen([exe], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.reports, self.history, self.stderr = queue.Queue(), [], []
        threading.Thread(target=self._out, daemon=True).start()
        threading.Thread(target=lambda: self.stderr.extend(self.proc.stderr), daemon=True).start()

    def _out(self):
        for line in self.proc.stdout:
            if line.startswith("test-hook: "):
                try:
                    self.reports.put(json.loads(line[len("test-hook: "):]))
                except ValueError:
                    pass

    def wait(self, pred, timeout=30):
        for r in self.history:
            if pred(r):
                self.history.remove(r)
                return r
        end = time.time() + timeout
        while time.time() < end:
            try:
                r = self.reports.get(timeout=max(0.05, end - time.time()))
            except queue.Empty:
                break
            if pred(r):
                return r
            self.history.append(r)
        return None


def until(f, timeout=30, step=0.1):
    end = time.time() + timeout
    while time.time() < end:
        v = f()
        if v:
            return v
        time.sleep(step)
    return f()


def main():
    exe, xprobe = sys.argv[1], sys.argv[2]
    tmp, env = private_env("tb-sni-e2e-")
    env["TAMBERLYN_TEST_HOOK"] = os.path.join(HERE, "hook.js")
    mini_json = os.path.join(env["XDG_CONFIG_HOME"], APP_ID, "mini.json")
    loop = GLib.MainLoop()
    threading.Thread(target=loop.run, daemon=True).start()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    watcher = Watcher(bus)
    check(watcher.own(), "the stand-in watcher owns %s" % WATCHER)

    def call(name, path, iface, method, args=None, reply=None):
        return bus.call_sync(name, path, iface, method, args, GLib.VariantType(reply) if reply else None,
                             Gio.DBusCallFlags.NONE, 10000, None)

    def tray_icons():
        out = subprocess.run([xprobe, "xembed"], env=env, capture_output=True, text=True, timeout=30).stdout
        return [l for l in out.splitlines() if "panel" in l]

    def popups():
        out = subprocess.run([xprobe, "popups"], env=env, capture_output=True, text=True, timeout=30).stdout
        return [l for l in out.splitlines() if l.strip()]

    def menu_entries(service):
        """The exported menu's entries under the root: (id, label or '-', toggle state or None)."""
        _, layout = call(service, menu_path, MENU, "GetLayout", GLib.Variant("(iias)", (0, -1, [])),
                         "(u(ia{sv}av))").unpack()
        out = []
        for child in layout[2]:
            cid, props, _ = child
            label = "-" if props.get("type") == "separator" else props.get("label")
            out.append((cid, label, props.get("toggle-state") if props.get("toggle-type") == "checkmark" else None))
        return out

    def click(service, entries, label):
        cid = next(c for c, l, _ in entries if l == label)
        call(service, menu_path, MENU, "Event", GLib.Variant("(isvu)", (cid, "clicked", GLib.Variant("s", ""), 0)))

    trayer = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "100",
                               "--heighttype", "pixel", "--height", "24"], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    app = None
    menu_path = "/"
    try:
        check(until(lambda: xdo(env, "search", "--name", "^panel$").strip(), 30), "trayer runs")
        app = App(exe, env)
        ready = app.wait(lambda r: r.get("stage") == "ready", 90)
        check(ready is not None and ready.get("visible") == "true", "the main window is shown (got %s)" % ready)
        check(until(lambda: watcher.items, 30), "the program registers a StatusNotifier item (got %s)" % watcher.items)
        sender, service = watcher.items[0] if watcher.items else ("", "")
        check(service.startswith("org.kde.StatusNotifierItem-%d-" % app.proc.pid),
              "it registers under its own bus name (got %s)" % service)

        props = call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                     GLib.Variant("(s)", (ITEM,)), "(a{sv})").unpack()[0]
        check(props.get("Id") == "tamberlyn" and props.get("Category") == "ApplicationStatus"
              and props.get("Status") == "Active", "Id, Category and Status (got %s)" % {k: props.get(k) for k in (
                  "Id", "Category", "Status")})
        check(props.get("Title") == "Tamberlyn", "the item's title is Tamberlyn (got %r)" % props.get("Title"))
        tip = props.get("ToolTip")
        check(tip is not None and tip[2] == "Tamberlyn", "the tooltip is Tamberlyn (got %r)" % (tip,))
        pixmaps = props.get("IconPixmap") or []
        check(len(pixmaps) > 0 and all(w * h * 4 == len(px) for w, h, px in pixmaps)
              and any(w == 22 for w, _, _ in pixmaps) and all(255 in bytes(px)[0::4] for _, _, px in pixmaps),
              "the icon comes as ARGB pixels in several sizes, opaque where drawn (got %s)" % [(w, h, len(px)) for w, h, px in pixmaps])
        check(os.path.isfile(os.path.join(props.get("IconThemePath", ""), props.get("IconName", "") + ".png")),
              "the named icon lies in the icon folder (got %s, %s)" % (props.get("IconThemePath"), props.get("IconName")))
        check(props.get("ItemIsMenu") is False, "a left click is not a menu click (ItemIsMenu false)")
        menu_path = props.get("Menu") or "/"
        time.sleep(1)
        check(tray_icons() == [], "with a StatusNotifier host no XEmbed icon shows as well (got %s)" % tray_icons())

        # ---------------------------------------------------------------- Activate, SecondaryActivate
        for method in ("Activate", "SecondaryActivate"):
            for _ in range(6):
                xdo(env, "key", "ctrl+alt+h")
                if app.wait(lambda r: r.get("stage") == "visible" and r.get("visible") == "false", 10):
                    break
            call(service, "/StatusNotifierItem", ITEM, method, GLib.Variant("(ii)", (1800, 12)))
            check(app.wait(lambda r: r.get("stage") == "visible" and r.get("visible") == "true", 30) is not None,
                  "%s brings the hidden main window back" % method)

        # ---------------------------------------------------------------- the exported menu
        entries = menu_entries(service)
        check([(l, t) for _, l, t in entries] == [
            ("Open Tamberlyn", None), ("-", None), ("Region Or Window", None), ("Scrolling Page", None),
            ("Scrolling Grids", None), ("Full Screen", None), ("-", None), ("Show The Small Icon", 1),
            ("Quit Tamberlyn", None)], "the exported menu holds the tray menu, the small icon ticked (got %s)" % entries)
        app.history.clear()
        click(service, entries, "Scrolling Page")
        r = app.wait(lambda r: r.get("stage") == "event" and r.get("name") == "menu-capture", 30)
        check(r is not None and r.get("payload") == "scroll", "\"Scrolling Page\" sends menu-capture scroll (got %s)" % r)
        click(service, entries, "Show The Small Icon")
        r = app.wait(lambda r: r.get("stage") == "event" and r.get("name") == "mini-changed", 30)
        check(r is not None and r.get("payload") is False, "\"Show The Small Icon\" hides the small icon (got %s)" % r)
        check(until(lambda: '"shown": false' in open(mini_json).read(), 10), "mini.json holds shown false")
        check(until(lambda: [t for _, l, t in menu_entries(service) if l == "Show The Small Icon"] == [0], 10),
              "the exported menu shows the item unticked")

        # ---------------------------------------------------------------- ContextMenu
        call(service, "/StatusNotifierItem", ITEM, "ContextMenu", GLib.Variant("(ii)", (300, 200)))
        shown = until(popups, 20)
        check(bool(shown) and shown[-1].split()[1:3] == ["300", "200"],
              "ContextMenu pops the menu up where the host asks (got %s)" % shown)
        xdo(env, "key", "Escape")
        check(until(lambda: not popups(), 20), "Escape closes it")

        # ---------------------------------------------------------------- watcher gone and back
        watcher.disown()
        check(until(lambda: len(tray_icons()) == 1, 30), "without a watcher the XEmbed icon shows (got %s)" % tray_icons())
        check(watcher.own(), "the watcher comes back")
        check(until(lambda: watcher.items, 30), "the item registers again (got %s)" % watcher.items)
        check(until(lambda: tray_icons() == [], 30), "the XEmbed icon goes again (got %s)" % tray_icons())

        click(service, menu_entries(service), "Quit Tamberlyn")
        try:
            code = app.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, "\"Quit Tamberlyn\" from the exported menu ends with 0 (got %s)" % code)
    except Exception as e:  # a driver step that failed outright still ends everything
        check(False, "driver step failed: %r" % e)
    finally:
        if app and app.proc.poll() is None:
            app.proc.kill()
            app.proc.wait()
        trayer.kill()
        trayer.wait()
        loop.quit()
    from e2e_support import failures
    if failures:
        sys.stderr.write("program's stderr (last lines):\n" + "".join((app.stderr if app else [])[-60:]))
        print("%d check(s) failed" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
