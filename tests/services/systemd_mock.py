#!/usr/bin/python3
"""A stand-in for systemd's manager object on a private system bus.

Serves org.freedesktop.systemd1 with the calls the service manager backend
makes (LoadUnit, StartUnit, StopUnit, Subscribe, unit properties) and answers
as systemd 252 does: a unit that is not installed loads as "not-found", a
start or stop of it fails with NoSuchUnit, jobs end with a JobRemoved signal.

  systemd_mock.py --units JSON --log FILE

JSON maps unit names to their state, e.g.
  {"srvFrontol.service": {"ActiveState": "active"}}
with optional keys LoadState ("loaded"), deny (a D-Bus error name every start
and stop is refused with), result (the job's result, "done"), noSuchUnit (true:
LoadUnit itself answers NoSuchUnit, as older systemd does), stopSeconds and
startSeconds (the unit stays "deactivating" / "activating" that long; a start
asked for meanwhile waits for the stop, as systemd's job queue does), stopUntil
(a path: a stop stays "deactivating" until that file exists), refuseStop (true:
RefuseManualStop=yes).
Every call is appended to FILE as one line ("StopUnit srvFrontol.service replace").
Prints "ready" once the name is owned. The bus is DBUS_SYSTEM_BUS_ADDRESS.
"""
import argparse
import json
import os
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
PROPS_IFACE = "org.freedesktop.DBus.Properties"


def bus_error(name, message):
    return dbus.exceptions.DBusException(message, name=name)


def unit_path(name):
    # systemd's escaping: every byte outside [A-Za-z0-9] as _xx.
    return MANAGER_PATH + "/unit/" + "".join(
        c if c.isascii() and c.isalnum() else "_%02x" % ord(c) for c in name)


class Unit(dbus.service.Object):
    def __init__(self, conn, name, state):
        super().__init__(conn, unit_path(name))
        self.name = name
        self.props = {
            "Id": name,
            "LoadState": state.get("LoadState", "loaded"),
            "ActiveState": state.get("ActiveState", "inactive"),
        }
        self.deny = state.get("deny")
        self.result = state.get("result", "done")
        self.no_such_unit = state.get("noSuchUnit", False)
        self.stop_seconds = state.get("stopSeconds", 0)
        self.start_seconds = state.get("startSeconds", 0)
        self.refuse_stop = state.get("refuseStop", False)
        self.stop_until = state.get("stopUntil")
        self.busy = False  # a transition runs
        self.queue = []  # jobs waiting for it

    @dbus.service.method(PROPS_IFACE, in_signature="ss", out_signature="v")
    def Get(self, iface, prop):
        log("Get %s %s" % (self.name, prop))
        if iface != UNIT_IFACE or prop not in self.props:
            raise bus_error("org.freedesktop.DBus.Error.UnknownProperty", "Unknown property")
        return dbus.String(self.props[prop], variant_level=1)

    @dbus.service.method(PROPS_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, iface):
        return dbus.Dictionary(self.props if iface == UNIT_IFACE else {}, signature="sv")


class Manager(dbus.service.Object):
    def __init__(self, conn, states):
        super().__init__(conn, MANAGER_PATH)
        self.conn = conn
        self.units = {name: Unit(conn, name, state) for name, state in states.items()}
        self.next_job = 1

    def unit(self, name, load=False):
        u = self.units.get(name)
        if u is None:
            if not load:
                raise bus_error("org.freedesktop.systemd1.NoSuchUnit", "Unit %s not found." % name)
            if not name or "/" in name or not name.endswith(".service") or name == ".service":
                raise bus_error("org.freedesktop.DBus.Error.InvalidArgs", "Unit name %s is not valid." % name)
            u = self.units[name] = Unit(self.conn, name, {"LoadState": "not-found"})
        if u.no_such_unit:
            raise bus_error("org.freedesktop.systemd1.NoSuchUnit", "Unit %s not found." % name)
        return u

    @dbus.service.method(MANAGER_IFACE, in_signature="s", out_signature="o")
    def LoadUnit(self, name):
        log("LoadUnit %s" % name)
        return dbus.ObjectPath(self.unit(str(name), load=True)._object_path)

    @dbus.service.method(MANAGER_IFACE, in_signature="s", out_signature="o")
    def GetUnit(self, name):
        log("GetUnit %s" % name)
        return dbus.ObjectPath(self.unit(str(name))._object_path)

    @dbus.service.method(MANAGER_IFACE, in_signature="", out_signature="")
    def Subscribe(self):
        log("Subscribe")

    @dbus.service.method(MANAGER_IFACE, in_signature="ss", out_signature="o")
    def StartUnit(self, name, mode):
        log("StartUnit %s %s" % (name, mode))
        return self.job(str(name), "active")

    @dbus.service.method(MANAGER_IFACE, in_signature="ss", out_signature="o")
    def StopUnit(self, name, mode):
        log("StopUnit %s %s" % (name, mode))
        return self.job(str(name), "inactive")

    def job(self, name, target):
        u = self.unit(name)
        if u.props["LoadState"] == "not-found":
            raise bus_error("org.freedesktop.systemd1.NoSuchUnit", "Unit %s not found." % name)
        if u.props["LoadState"] == "masked":
            raise bus_error("org.freedesktop.systemd1.UnitMasked", "Unit %s is masked." % name)
        if u.deny:
            raise bus_error(u.deny, "Interactive authentication required."
                            if u.deny.endswith("InteractiveAuthorizationRequired") else "Access denied")
        if target == "inactive" and u.refuse_stop:
            raise bus_error("org.freedesktop.systemd1.OnlyByDependency",
                            "Operation refused, unit %s may be requested by dependency only "
                            "(it is configured to refuse manual start/stop)." % name)
        job_id = self.next_job
        self.next_job += 1
        path = dbus.ObjectPath("%s/job/%d" % (MANAGER_PATH, job_id))
        result = u.result if target == "active" else "done"
        # A job waits for the transition that runs, as systemd's queue does.
        if u.busy:
            u.queue.append((job_id, path, target, result))
        else:
            self.run(u, job_id, path, target, result)
        return path

    def run(self, u, job_id, path, target, result):
        if target == "inactive" and u.stop_until and u.props["ActiveState"] != "inactive":
            u.busy = True
            self.begin(u, target)
            GLib.timeout_add(50, self.finish_once_let, job_id, path, u, target, result)
            return
        seconds = u.stop_seconds if target == "inactive" else u.start_seconds
        if seconds:
            u.busy = True
            self.begin(u, target)
            GLib.timeout_add(int(seconds * 1000), self.finish, job_id, path, u, target, result)
        else:
            self.settle(u, target, result)
            GLib.idle_add(self.signal, job_id, path, u, result)

    def begin(self, u, target):
        u.props["ActiveState"] = "deactivating" if target == "inactive" else "activating"
        return False

    def settle(self, u, target, result):
        if result == "done":
            u.props["ActiveState"] = target
        elif target == "active":
            u.props["ActiveState"] = "failed"

    def finish(self, job_id, path, u, target, result):
        u.busy = False
        self.settle(u, target, result)
        self.signal(job_id, path, u, result)
        if u.queue:
            self.run(u, *u.queue.pop(0))
        return False

    def finish_once_let(self, job_id, path, u, target, result):
        if not os.path.exists(u.stop_until):
            return True
        return self.finish(job_id, path, u, target, result)

    def signal(self, job_id, path, u, result):
        self.JobRemoved(dbus.UInt32(job_id), path, u.name, result)
        return False

    @dbus.service.signal(MANAGER_IFACE, signature="uoss")
    def JobRemoved(self, job_id, path, unit, result):
        pass


LOG = None


def log(line):
    if LOG:
        with open(LOG, "a") as f:
            f.write(line + "\n")


def main():
    global LOG
    ap = argparse.ArgumentParser()
    ap.add_argument("--units", default="{}")
    ap.add_argument("--log")
    args = ap.parse_args()
    LOG = args.log

    DBusGMainLoop(set_as_default=True)
    conn = dbus.bus.BusConnection(os.environ["DBUS_SYSTEM_BUS_ADDRESS"])
    manager = Manager(conn, json.loads(args.units))
    name = dbus.service.BusName(BUS_NAME, conn, do_not_queue=True)

    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    conn.call_on_disconnection(lambda _c: loop.quit())
    print("ready", flush=True)
    loop.run()
    del manager, name


if __name__ == "__main__":
    sys.exit(main())
