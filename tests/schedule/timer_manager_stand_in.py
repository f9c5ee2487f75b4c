#!/usr/bin/python3
"""A stand-in for systemd's manager object, for the calls of the scheduled backup.

Serves org.freedesktop.systemd1 on the bus DBUS_SYSTEM_BUS_ADDRESS names:
Reload, EnableUnitFiles, DisableUnitFiles, StartUnit, RestartUnit, StopUnit,
LoadUnit, GetUnit and the Unit and Timer properties, answering as systemd 252
does where the backend can tell the difference:
  - a unit file is seen only after Reload; a start or restart of a unit not
    loaded then fails with NoSuchUnit;
  - EnableUnitFiles reads the folder itself (no Reload needed), fails for a
    missing file and links the unit into timers.target.wants, as the file's
    [Install] section asks; DisableUnitFiles removes the link;
  - NextElapseUSecRealtime follows the OnCalendar=*-*-* HH:MM:00 of the file
    loaded by the last Reload, while the timer is active.

  timer_manager_stand_in.py --unit-dir DIR --log FILE [--deny METHOD=ERROR]...

Every call is appended to FILE as one line, e.g. "EnableUnitFiles
dbtool-backup.timer runtime=False force=True". --deny makes METHOD fail with
the D-Bus error ERROR. Prints "ready" once the name is owned.
"""
import argparse
import datetime
import os
import re
import signal
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS_NAME = "org.freedesktop.systemd1"
MANAGER_PATH = "/org/freedesktop/systemd1"
MANAGER_IFACE = "org.freedesktop.systemd1.Manager"
UNIT_IFACE = "org.freedesktop.systemd1.Unit"
TIMER_IFACE = "org.freedesktop.systemd1.Timer"
PROPS_IFACE = "org.freedesktop.DBus.Properties"
NO_SUCH_UNIT = "org.freedesktop.systemd1.NoSuchUnit"

LOG = None


def log(line):
    with open(LOG, "a") as f:
        f.write(line + "\n")


def error(name, message):
    return dbus.exceptions.DBusException(message, name=name)


def unit_path(name):
    return MANAGER_PATH + "/unit/" + "".join(
        c if c.isascii() and c.isalnum() else "_%02x" % ord(c) for c in name)


def next_elapse(calendar):
    m = re.fullmatch(r"\*-\*-\* (\d\d):(\d\d):00", calendar or "")
    if not m:
        return 0
    now = datetime.datetime.now()
    at = now.replace(hour=int(m.group(1)), minute=int(m.group(2)), second=0, microsecond=0)
    if at <= now:
        at += datetime.timedelta(days=1)
    return int(at.timestamp()) * 1000000


class Unit(dbus.service.Object):
    def __init__(self, conn, manager, name):
        super().__init__(conn, unit_path(name))
        self.manager = manager
        self.name = name
        self.active = "inactive"

    def props(self, iface):
        m = self.manager
        loaded = self.name in m.loaded
        if iface == UNIT_IFACE:
            return {
                "Id": dbus.String(self.name),
                "LoadState": dbus.String("loaded" if loaded else "not-found"),
                "ActiveState": dbus.String(self.active),
                "UnitFileState": dbus.String(
                    ("enabled" if m.enabled(self.name) else "disabled") if loaded else ""),
            }
        if iface == TIMER_IFACE and self.name.endswith(".timer"):
            calendar = m.loaded.get(self.name, {}).get("OnCalendar")
            return {
                "NextElapseUSecRealtime": dbus.UInt64(
                    next_elapse(calendar) if self.active == "active" else 0),
                "LastTriggerUSec": dbus.UInt64(0),
            }
        return {}

    @dbus.service.method(PROPS_IFACE, in_signature="ss", out_signature="v")
    def Get(self, iface, prop):
        log("Get %s %s" % (self.name, prop))
        p = self.props(str(iface))
        if prop not in p:
            raise error("org.freedesktop.DBus.Error.UnknownProperty", "Unknown property")
        v = p[prop]
        return type(v)(v, variant_level=1)

    @dbus.service.method(PROPS_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, iface):
        return dbus.Dictionary(self.props(str(iface)), signature="sv")


class Manager(dbus.service.Object):
    def __init__(self, conn, unit_dir, deny):
        super().__init__(conn, MANAGER_PATH)
        self.conn = conn
        self.unit_dir = unit_dir
        self.deny = deny
        self.units = {}
        self.loaded = {}  # unit name -> its [section] keys, as of the last Reload
        self.next_job = 1

    def check(self, method):
        if method in self.deny:
            raise error(self.deny[method], "Access denied")

    def unit(self, name):
        if name not in self.units:
            self.units[name] = Unit(self.conn, self, name)
        return self.units[name]

    def wants_link(self, name):
        return os.path.join(self.unit_dir, "timers.target.wants", name)

    def enabled(self, name):
        return os.path.islink(self.wants_link(name))

    @dbus.service.method(MANAGER_IFACE, in_signature="", out_signature="")
    def Reload(self):
        log("Reload")
        self.check("Reload")
        self.loaded = {}
        for f in sorted(os.listdir(self.unit_dir)) if os.path.isdir(self.unit_dir) else []:
            path = os.path.join(self.unit_dir, f)
            if os.path.isfile(path) and (f.endswith(".timer") or f.endswith(".service")):
                keys = {}
                with open(path, encoding="utf-8") as fh:
                    for line in fh:
                        k, sep, v = line.rstrip("\n").partition("=")
                        if sep and not k.startswith("#"):
                            keys.setdefault(k, v)
                self.loaded[f] = keys
        for name, u in self.units.items():
            if name not in self.loaded:
                u.active = "inactive"

    @dbus.service.method(MANAGER_IFACE, in_signature="asbb", out_signature="ba(sss)")
    def EnableUnitFiles(self, files, runtime, force):
        log("EnableUnitFiles %s runtime=%s force=%s" % (" ".join(files), bool(runtime), bool(force)))
        self.check("EnableUnitFiles")
        changes = []
        for f in files:
            src = os.path.join(self.unit_dir, f)
            if not os.path.isfile(src):
                raise error(NO_SUCH_UNIT, "Unit file %s does not exist." % f)
            link = self.wants_link(f)
            os.makedirs(os.path.dirname(link), exist_ok=True)
            if os.path.lexists(link):
                if not force:
                    raise error("org.freedesktop.systemd1.UnitExists", "Unit file %s exists." % link)
                os.unlink(link)
            os.symlink(src, link)
            changes.append(("symlink", link, src))
        return dbus.Boolean(True), dbus.Array(changes, signature="(sss)")

    @dbus.service.method(MANAGER_IFACE, in_signature="asb", out_signature="a(sss)")
    def DisableUnitFiles(self, files, runtime):
        log("DisableUnitFiles %s runtime=%s" % (" ".join(files), bool(runtime)))
        self.check("DisableUnitFiles")
        changes = []
        for f in files:
            link = self.wants_link(f)
            if os.path.lexists(link):
                os.unlink(link)
                changes.append(("unlink", link, ""))
        return dbus.Array(changes, signature="(sss)")

    @dbus.service.method(MANAGER_IFACE, in_signature="s", out_signature="o")
    def LoadUnit(self, name):
        log("LoadUnit %s" % name)
        return dbus.ObjectPath(self.unit(str(name))._object_path)

    @dbus.service.method(MANAGER_IFACE, in_signature="s", out_signature="o")
    def GetUnit(self, name):
        log("GetUnit %s" % name)
        if str(name) not in self.loaded:
            raise error(NO_SUCH_UNIT, "Unit %s not loaded." % name)
        return dbus.ObjectPath(self.unit(str(name))._object_path)

    def job(self, method, name, mode, state):
        log("%s %s %s" % (method, name, mode))
        self.check(method)
        name = str(name)
        if name not in self.loaded:
            raise error(NO_SUCH_UNIT, "Unit %s not %s." % (name, "loaded" if state == "inactive" else "found"))
        self.unit(name).active = state
        path = dbus.ObjectPath("%s/job/%d" % (MANAGER_PATH, self.next_job))
        self.next_job += 1
        return path

    @dbus.service.method(MANAGER_IFACE, in_signature="ss", out_signature="o")
    def StartUnit(self, name, mode):
        return self.job("StartUnit", name, mode, "active")

    @dbus.service.method(MANAGER_IFACE, in_signature="ss", out_signature="o")
    def RestartUnit(self, name, mode):
        return self.job("RestartUnit", name, mode, "active")

    @dbus.service.method(MANAGER_IFACE, in_signature="ss", out_signature="o")
    def StopUnit(self, name, mode):
        return self.job("StopUnit", name, mode, "inactive")


def main():
    global LOG
    ap = argparse.ArgumentParser()
    ap.add_argument("--unit-dir", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--deny", action="append", default=[])
    args = ap.parse_args()
    LOG = args.log
    deny = dict(d.split("=", 1) for d in args.deny)

    DBusGMainLoop(set_as_default=True)
    conn = dbus.bus.BusConnection(os.environ["DBUS_SYSTEM_BUS_ADDRESS"])
    manager = Manager(conn, args.unit_dir, deny)
    name = dbus.service.BusName(BUS_NAME, conn, do_not_queue=True)

    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    conn.call_on_disconnection(lambda _c: loop.quit())
    print("ready", flush=True)
    loop.run()
    del manager, name


if __name__ == "__main__":
    sys.exit(main())
