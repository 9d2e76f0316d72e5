"""Idle time and display off on a Wayland session, against stand-ins for the desktops' services
on a private session bus. The probe program runs the platform layer with a Wayland session's
environment pointing at that bus; nothing of the machine's own desktop is reached."""

import os
import subprocess
import sys
import unittest

import dbus
import dbusmock

PROBE = sys.argv.pop(1)

GNOME_IDLE = ("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
              "org.gnome.Mutter.IdleMonitor")
SCREENSAVER = ("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
               "org.freedesktop.ScreenSaver")
GNOME_DISPLAY = ("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                 "org.gnome.Mutter.DisplayConfig")
KDE_DPMS = ("org.kde.Solid.PowerManagement", "/org/kde/Solid/PowerManagement/Actions/DPMSControl",
            "org.kde.Solid.PowerManagement.Actions.DPMSControl")


class WaylandSessionServices(dbusmock.DBusTestCase):
    @classmethod
    def setUpClass(cls):
        cls.start_session_bus()
        cls.bus = cls.get_dbus(system_bus=False)

    def setUp(self):
        self.servers = []

    def tearDown(self):
        for server in self.servers:
            server.terminate()
            server.wait()

    def stand_in(self, service):
        name, path, interface = service
        self.servers.append(self.spawn_server(name, path, interface, stdout=subprocess.DEVNULL))
        return self.bus.get_object(name, path)

    def run_probe(self, command):
        environment = {key: value for key, value in os.environ.items()
                       if key not in ("DISPLAY", "XDG_SESSION_TYPE")}
        # A Wayland session by its variable; no compositor listens there, and none is needed.
        environment["WAYLAND_DISPLAY"] = "morvenhalt-no-compositor"
        done = subprocess.run([PROBE, command], env=environment, capture_output=True, text=True,
                              timeout=60, check=True)
        diagnostics = [line[len("diagnostic: "):] for line in done.stderr.splitlines()
                       if line.startswith("diagnostic: ")]
        return done.stdout.splitlines(), diagnostics

    def test_idle_time_comes_from_the_first_service_that_answers(self):
        cases = [
            ("GNOME's milliseconds, before KDE's", {GNOME_IDLE: "dbus.UInt64(90500)",
                                                    SCREENSAVER: "dbus.UInt32(5000)"},
             "90", "Idle time: from GNOME's idle monitor (Wayland session)"),
            ("KDE's where GNOME's is absent", {SCREENSAVER: "dbus.UInt32(42999)"},
             "42", "Idle time: from the screen saver service (Wayland session)"),
        ]
        for title, services, seconds, diagnostic in cases:
            with self.subTest(title):
                for service, answer in services.items():
                    method = "GetIdletime" if service is GNOME_IDLE else "GetSessionIdleTime"
                    out = "t" if service is GNOME_IDLE else "u"
                    self.stand_in(service).AddMethod(service[2], method, "", out, "ret = " + answer,
                                                     dbus_interface=dbusmock.MOCK_IFACE)
                lines, diagnostics = self.run_probe("idle-meter")
                self.assertEqual(lines, ["measurable yes", seconds, seconds, seconds])
                self.assertEqual(diagnostics, [diagnostic])
                self.tearDown()
                self.setUp()

    def test_a_screen_saver_that_refuses_the_call_is_no_answer(self):
        # GNOME Shell has the screen-saver interface but refuses this call.
        self.stand_in(SCREENSAVER).AddMethod(
            SCREENSAVER[2], "GetSessionIdleTime", "", "u",
            "raise dbus.exceptions.DBusException('not supported', "
            "name='org.freedesktop.DBus.Error.NotSupported')",
            dbus_interface=dbusmock.MOCK_IFACE)
        lines, diagnostics = self.run_probe("idle-meter")
        self.assertEqual(lines, ["measurable no", "0", "0", "0"])
        self.assertEqual(len(diagnostics), 1, diagnostics)

    def test_no_service_gives_zero_and_says_so_once(self):
        lines, diagnostics = self.run_probe("idle-meter")
        self.assertEqual(lines, ["measurable no", "0", "0", "0"])
        self.assertEqual(diagnostics, [
            "Idle time: nothing answers on this Wayland session (tried the compositor's idle "
            "notifications, GNOME's idle monitor, the screen saver service); rules that wait for "
            "idleness cannot fire"])

    def test_gnome_display_off_sets_the_power_save_mode(self):
        display = self.stand_in(GNOME_DISPLAY)
        display.AddProperty(GNOME_DISPLAY[2], "PowerSaveMode", dbus.Int32(0),
                            dbus_interface=dbusmock.MOCK_IFACE)
        lines, diagnostics = self.run_probe("monitor-off")
        self.assertEqual(lines, ["off"])
        self.assertEqual(diagnostics,
                         ["Display off: by GNOME's display configuration (Wayland session)"])
        mode = display.Get(GNOME_DISPLAY[2], "PowerSaveMode",
                           dbus_interface="org.freedesktop.DBus.Properties")
        self.assertEqual(mode, 3)

    def test_kde_display_off_where_gnome_is_absent(self):
        power = self.stand_in(KDE_DPMS)
        power.AddMethod(KDE_DPMS[2], "turnOff", "", "", "", dbus_interface=dbusmock.MOCK_IFACE)
        lines, _ = self.run_probe("monitor-off")
        self.assertEqual(lines, ["off"])
        calls = power.GetMethodCalls("turnOff", dbus_interface=dbusmock.MOCK_IFACE)
        self.assertEqual(len(calls), 1)

    def test_no_service_fails_display_off_with_every_reason(self):
        lines, _ = self.run_probe("monitor-off")
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith(
            "error: the display cannot be switched off on this Wayland session (GNOME's display "
            "configuration: "), lines[0])
        self.assertIn("; KDE's power management: ", lines[0])
        self.assertTrue(lines[0].endswith(
            "; no Wayland compositor to ask for wlr-output-power-management)"), lines[0])


if __name__ == "__main__":
    unittest.main(verbosity=2)
