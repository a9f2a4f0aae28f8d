#!/usr/bin/python3
"""A stand-in for BlueZ on a private system bus, for the tests of the host's Bluetooth profile.

It owns org.bluez, answers org.bluez.ProfileManager1.RegisterProfile and prints each registration
as one JSON line ("RegisterProfile {...}") with every option's D-Bus type. The test drives it
through org.pelorine.StandIn on /org/pelorine/stand_in:
  Connect(h fd, s device) -> s   calls Profile1.NewConnection on the registered profile with the
                                  socket fd; returns "ok" or the D-Bus error name
  Disconnect(s device) -> s      calls Profile1.RequestDisconnection
It prints "ready" once the name is its own. The bus comes from DBUS_SYSTEM_BUS_ADDRESS.
"""

import json
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SystemBus()
registered = {}  # object path -> unique name of the registering client


def plain(value):
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.UInt16, dbus.Int32, dbus.UInt32, dbus.Int64, dbus.UInt64)):
        return int(value)
    return str(value)


class ProfileManager(dbus.service.Object):
    @dbus.service.method("org.bluez.ProfileManager1", in_signature="osa{sv}", out_signature="",
                         sender_keyword="sender")
    def RegisterProfile(self, path, uuid, options, sender=None):
        if str(path) in registered:
            raise dbus.DBusException("already registered", name="org.bluez.Error.AlreadyExists")
        registered[str(path)] = sender
        record = {
            "path": str(path),
            "sender": str(sender),
            "uuid": str(uuid),
            "options": {str(k): plain(v) for k, v in options.items()},
            "types": {str(k): type(v).__name__ for k, v in options.items()},
        }
        print("RegisterProfile " + json.dumps(record, sort_keys=True), flush=True)

    @dbus.service.method("org.bluez.ProfileManager1", in_signature="o", out_signature="")
    def UnregisterProfile(self, path):
        registered.pop(str(path), None)


class StandIn(dbus.service.Object):
    def profile(self):
        path, owner = next(iter(registered.items()))
        return bus.get_object(owner, path)

    @dbus.service.method("org.pelorine.StandIn", in_signature="hs", out_signature="s")
    def Connect(self, fd, device):
        if not registered:
            return "no profile"
        n = fd.take()
        try:
            self.profile().NewConnection(dbus.ObjectPath(device), dbus.types.UnixFd(n), {},
                                         dbus_interface="org.bluez.Profile1")
            return "ok"
        except dbus.DBusException as e:
            return e.get_dbus_name()
        finally:
            os.close(n)

    @dbus.service.method("org.pelorine.StandIn", in_signature="s", out_signature="s")
    def Disconnect(self, device):
        try:
            self.profile().RequestDisconnection(dbus.ObjectPath(device), dbus_interface="org.bluez.Profile1")
            return "ok"
        except dbus.DBusException as e:
            return e.get_dbus_name()


name = dbus.service.BusName("org.bluez", bus)
ProfileManager(bus, "/org/bluez")
StandIn(bus, "/org/pelorine/stand_in")
print("ready", flush=True)
GLib.MainLoop().run()
