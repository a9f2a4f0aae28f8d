#!/usr/bin/python3
"""An MPRIS player that is slow to answer, for the host's tests: it owns
org.mpris.MediaPlayer2.slow on the session bus (DBUS_SESSION_BUS_ADDRESS) and holds every answer
to Properties.Get and GetAll until SIGUSR1; from then on it answers at once. Its one track is
playing, "Slow Artist - Slow Title". It prints "ready" once the name is its own, "asked METHOD"
for each held call and "answered" when it lets them go."""

import signal

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
held = []
released = False
PLAYER = "org.mpris.MediaPlayer2.Player"

PROPS = {
    "org.mpris.MediaPlayer2": {"Identity": "slow", "HasTrackList": dbus.Boolean(False),
                               "CanQuit": dbus.Boolean(False), "CanRaise": dbus.Boolean(False),
                               "SupportedUriSchemes": dbus.Array([], signature="s"),
                               "SupportedMimeTypes": dbus.Array([], signature="s")},
    PLAYER: {"PlaybackStatus": "Playing", "LoopStatus": "None", "Rate": 1.0, "Shuffle": dbus.Boolean(False),
             "Volume": 1.0, "Position": dbus.Int64(0), "CanGoNext": dbus.Boolean(True),
             "CanGoPrevious": dbus.Boolean(True), "CanPlay": dbus.Boolean(True), "CanPause": dbus.Boolean(True),
             "CanSeek": dbus.Boolean(True), "CanControl": dbus.Boolean(True),
             "Metadata": dbus.Dictionary({"mpris:trackid": dbus.ObjectPath("/org/slow/track/1"),
                                          "mpris:length": dbus.Int64(60_000_000),
                                          "xesam:title": "Slow Title",
                                          "xesam:artist": dbus.Array(["Slow Artist"], signature="s")},
                                         signature="sv")},
}


def release():
    global released
    released = True
    print("answered", flush=True)
    for reply in held:
        reply()
    held.clear()
    return False


signal.signal(signal.SIGUSR1, lambda *_: GLib.idle_add(release))


class Player(dbus.service.Object):
    def answer(self, method, reply):
        if released:
            reply()
        else:
            print("asked " + method, flush=True)
            held.append(reply)

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}",
                         async_callbacks=("ok", "err"))
    def GetAll(self, interface, ok, err):
        self.answer("GetAll", lambda: ok(dbus.Dictionary(PROPS.get(str(interface), {}), signature="sv")))

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v",
                         async_callbacks=("ok", "err"))
    def Get(self, interface, name, ok, err):
        value = PROPS.get(str(interface), {}).get(str(name))
        if value is None:
            err(dbus.DBusException("no such property", name="org.freedesktop.DBus.Error.InvalidArgs"))
            return
        self.answer("Get " + str(name), lambda: ok(value))

    @dbus.service.method(PLAYER, in_signature="", out_signature="")
    def Play(self):
        pass

    @dbus.service.method(PLAYER, in_signature="", out_signature="")
    def Pause(self):
        pass


player = Player(bus, "/org/mpris/MediaPlayer2")
name = dbus.service.BusName("org.mpris.MediaPlayer2.slow", bus)
print("ready", flush=True)
GLib.MainLoop().run()
