#!/usr/bin/python3
"""The program as a screen reader sees it: through the accessibility bus (AT-SPI).

Runs the real program under Xvfb against the test school, finds each window's controls by
the names a screen reader reads, works them through the bus (press, type) and reads the
workstation list. Run inside a D-Bus session of its own (tst_screenreader.sh).
"""

import os
import random
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

SOURCE = os.environ["WPP_SOURCE_DIR"]
BINARY = os.environ["WPP_BINARY_DIR"]
PROGRAM = os.path.join(BINARY, "src/app/werkplekpoort")
PASSWORD = "toegang-42"

# Workstation addresses of this run's own, somewhere in 127.0.0.0/8, so that other schools
# on this machine (tests, demos) do not get in the way.
NET = f"127.{random.randint(100, 254)}.{random.randint(0, 254)}"
INVENTORY = (
    f"02:57:50:00:00:71,LOKAAL01,0,{NET}.1,geen,1\n"
    f"02:57:50:00:00:72,LOKAAL02,1,{NET}.2,geen,0\n"
    f"02:57:50:00:00:73,LOKAAL03,0,{NET}.3,geen,0\n"
    f"02:57:50:00:00:74,LOKAAL04,1,{NET}.4,j.jansen,1\n"
)
WORKSTATIONS = [
    "lokaal01 (staat aan, niemand aangemeld)",
    "lokaal02 (staat uit, kan aan)",
    "lokaal03 (staat uit, kan niet aan)",
    "lokaal04 (staat aan, j.jansen aangemeld)",
]
WAIT = 20  # seconds for a window or a control to appear
DOWN, RETURN = 0xFF54, 0xFF0D  # key symbols


def wait_for(what, find, timeout=WAIT, context=None):
    deadline = time.monotonic() + timeout
    while True:
        found = find()
        if found:
            return found
        if time.monotonic() > deadline:
            raise AssertionError("niet gevonden: " + what + ("\n" + context() if context else ""))
        time.sleep(0.1)


def tree(node, depth=0):
    """The accessibility tree below a node, for failure messages."""
    line = f"{'  ' * depth}{node.get_role_name()} '{node.get_name()}'"
    if node.get_description():
        line += f" ({node.get_description()})"
    if labels(node):
        line += f" labelled by {labels(node)}"
    return "\n".join([line] + [tree(child, depth + 1) for child in children(node)])


def children(node):
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield child


def has_state(node, state):
    return node.get_state_set().contains(state)


def labels(node):
    """The names of the labels that a control is labelled by (a buddy label in Qt)."""
    names = []
    for relation in node.get_relation_set() or []:
        if relation.get_relation_type() == Atspi.RelationType.LABELLED_BY:
            for i in range(relation.get_n_targets()):
                names.append(relation.get_target(i).get_name().strip().rstrip(":"))
    return names


def spoken_name(node):
    """What a screen reader announces as the control's name: its own, or its label's."""
    own = node.get_name()
    if node.get_role() in (Atspi.Role.COMBO_BOX,):
        # Qt names a combo box by its current text on Linux; its label is the relation.
        return (labels(node) or [own])[0]
    return own or (labels(node) or [""])[0]


def do_action(node, name):
    """Runs a control's action by its name (Press, ShowMenu), as a screen reader does."""
    with warnings.catch_warnings():
        # The bindings offer no other way to read an action's own (untranslated) name.
        warnings.simplefilter("ignore", DeprecationWarning)
        names = [Atspi.Action.get_action_name(node, i)
                 for i in range(Atspi.Action.get_n_actions(node))]
    if name not in names:
        raise AssertionError(f"'{node.get_name()}' kent geen {name}: {names}")
    Atspi.Action.do_action(node, names.index(name))


def descendants(node):
    for child in children(node):
        yield child
        # The items of a list are content, not controls to look for.
        if child.get_role() not in (Atspi.Role.LIST, Atspi.Role.TABLE, Atspi.Role.TREE,
                                    Atspi.Role.TREE_TABLE):
            yield from descendants(child)


class ScreenReaderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="wpp-a11y-")
        cls.processes = []
        try:
            cls.start_display()
            cls.start_school()
            cls.prepare_location()
            cls.start_program()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for process in reversed(cls.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
            if process.stdout:
                process.stdout.close()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    @classmethod
    def spawn(cls, arguments, **options):
        process = subprocess.Popen(arguments, **options)
        cls.processes.append(process)
        return process

    @classmethod
    def start_display(cls):
        read, write = os.pipe()
        cls.spawn(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten",
                   "tcp", "-noreset"], pass_fds=(write,), stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb start niet")
        cls.display = ":" + number
        # The registry daemon, started on demand by the session bus, synthesizes keys on it.
        os.environ["DISPLAY"] = cls.display
        subprocess.run(["dbus-update-activation-environment", "DISPLAY=" + cls.display],
                       check=True, timeout=10)

    @classmethod
    def start_school(cls):
        state = os.path.join(cls.scratch, "school")
        os.makedirs(state)
        with open(os.path.join(state, "inventory.csv"), "w") as inventory:
            inventory.write(INVENTORY)
        sshd = os.path.join(BINARY, "tools/school-sim/sshd/school-sshd")
        env = dict(os.environ, SCHOOL_SSHD=sshd)
        school = cls.spawn([os.path.join(SOURCE, "tools/school-sim/school-sim"), "--state", state,
                            "--password", PASSWORD, "--boot-delay", "60"],
                           env=env, stdout=subprocess.PIPE, text=True)
        line = school.stdout.readline()
        if not line.startswith("ready ssh=127.0.0.1:"):
            raise RuntimeError("de testschool start niet: " + line)
        cls.ssh_port = int(line.split()[1].split(":")[1])

    @classmethod
    def prepare_location(cls):
        """A location "School" without a stored password, and the school's host key as known."""
        cls.home = os.path.join(cls.scratch, "home")
        os.makedirs(os.path.join(cls.home, "MyPlaces"))
        with open(os.path.join(cls.home, "MyPlaces", "School.ini"), "w", newline="") as location:
            location.write(f"[General]\r\nServerPort={cls.ssh_port}\r\n[Servers]\r\n"
                           "S1=127.0.0.1\r\n[pws]\r\nP1=\r\n")
        with open(os.path.join(cls.home, "settings.ini"), "w", newline="") as settings:
            # Local ports of its own, clear of other tests of the program running beside it.
            settings.write("[General]\r\nLastServer=School\r\nTunnel=47300\r\n")
        keys = subprocess.run(["ssh-keyscan", "-t", "ed25519", "-p", str(cls.ssh_port),
                               "127.0.0.1"], capture_output=True, text=True, timeout=20)
        if "ssh-ed25519" not in keys.stdout:
            raise RuntimeError("de sleutel van de testschool is niet te lezen")
        with open(os.path.join(cls.home, "known_hosts"), "w") as known:
            known.write(keys.stdout)

    @classmethod
    def start_program(cls):
        runtime = os.path.join(cls.scratch, "runtime")
        os.makedirs(runtime, mode=0o700)
        env = dict(os.environ, DISPLAY=cls.display, QT_QPA_PLATFORM="xcb",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", WERKPLEKPOORT_HOME=cls.home,
                   XDG_RUNTIME_DIR=runtime, HOME=cls.scratch)
        cls.program = cls.spawn([PROGRAM], env=env)
        cls.app = wait_for("het programma op de toegankelijkheidsbus", cls.find_app)

    @classmethod
    def find_app(cls):
        if cls.program.poll() is not None:
            raise RuntimeError(f"het programma is gestopt met code {cls.program.returncode}")
        desktop = Atspi.get_desktop(0)
        for app in children(desktop):
            try:
                if app.get_process_id() == cls.program.pid:
                    return app
            except GLib.Error:
                continue
        return None

    # Finding things as a screen reader user would.

    def window(self, title):
        def showing():
            for window in children(self.app):
                if window.get_name() == title and has_state(window, Atspi.StateType.SHOWING):
                    return window
            return None

        return wait_for("venster " + title, showing, context=self.showing_windows)

    def control(self, window, role, name):
        def find():
            for node in descendants(window):
                if node.get_role() == role and spoken_name(node) == name:
                    return node
            return None

        return wait_for(f"{role.value_nick} '{name}' in '{window.get_name()}'", find,
                        context=lambda: tree(window))

    def press(self, window, caption):
        button = self.control(window, Atspi.Role.PUSH_BUTTON, caption)
        wait_for(caption + " bruikbaar",
                 lambda: has_state(button, Atspi.StateType.ENABLED) or None)
        do_action(button, "Press")

    def text_of(self, node):
        return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))

    def items(self, combo):
        lists = [child for child in children(combo) if child.get_role() == Atspi.Role.LIST]
        self.assertEqual(len(lists), 1)
        return [item.get_name() for item in children(lists[0])]

    def choose(self, combo, item):
        """Picks an item of a combo box from its opened list with the arrow keys and Enter, as
        a keyboard user does (the open list takes the keyboard)."""
        items = self.items(combo)
        steps = items.index(item) - items.index(combo.get_name())
        self.assertGreaterEqual(steps, 0)
        do_action(combo, "ShowMenu")
        popup = combo.get_child_at_index(0)
        wait_for("de geopende lijst", lambda: has_state(popup, Atspi.StateType.SHOWING) or None)
        for key in [DOWN] * steps + [RETURN]:
            Atspi.generate_keyboard_event(key, None, Atspi.KeySynthType.SYM)
            time.sleep(0.2)
        wait_for(item + " gekozen", lambda: combo.get_name() == item or None)

    def banners(self, window):
        """The descriptions of the banners on show."""
        return [node.get_description() for node in descendants(window)
                if node.get_role() == Atspi.Role.IMAGE and node.get_name() == "Werkplekpoort"
                and has_state(node, Atspi.StateType.SHOWING)]

    def showing_windows(self):
        return "\n".join(tree(window) for window in children(self.app)
                         if has_state(window, Atspi.StateType.SHOWING))

    def closed(self, title):
        def gone():
            return all(not (w.get_name() == title and has_state(w, Atspi.StateType.SHOWING))
                       for w in children(self.app))

        wait_for(title + " gesloten", gone)

    # The windows, in the order a user meets them.

    def test_screen_reader_road(self):
        main = self.window("Zelvo Werkplekpoort")
        self.assertEqual(self.banners(main), ["Zelvo, uw werkplek op school, thuis"])
        location = self.control(main, Atspi.Role.COMBO_BOX, "Locatie")
        self.assertEqual(location.get_name(), "School")
        # Typing goes to the combo box's own field, which carries the label's name too.
        self.assertEqual(self.text_of(self.control(location, Atspi.Role.TEXT, "Locatie")),
                         "School")
        for caption in ("Verbinden", "Help", "Opties", "Sluiten"):
            self.control(main, Atspi.Role.PUSH_BUTTON, caption)
        self.control(main, Atspi.Role.PROGRESS_BAR, "Voortgang van het zoeken")

        # The location editor shows the chosen location's server.
        self.press(main, "Opties")
        options = self.window("Zelvo Werkplekpoort (Opties)")
        self.control(options, Atspi.Role.COMBO_BOX, "Locatie")
        server = self.control(options, Atspi.Role.TEXT, "Server")
        self.assertEqual(self.text_of(server), "127.0.0.1")
        port = self.control(options, Atspi.Role.TEXT, "Poort")
        self.assertEqual(self.text_of(port), str(self.ssh_port))
        self.control(options, Atspi.Role.PASSWORD_TEXT, "Wachtwoord")
        self.assertEqual(self.text_of(self.control(options, Atspi.Role.TEXT, "Tunnel")), "47300")
        for caption in ("Nieuw", "Verwijderen", "Opslaan"):
            self.control(options, Atspi.Role.PUSH_BUTTON, caption)
        self.press(options, "Sluiten")
        self.closed("Zelvo Werkplekpoort (Opties)")

        # The socket window behind a double click on the monitor in the banner lists the
        # machine's TCP table, the school's SSH port among it.
        hotspot = [node for node in children(main)
                   if node.get_role() == Atspi.Role.LABEL and not node.get_name()][0]
        place = Atspi.Component.get_extents(hotspot, Atspi.CoordType.SCREEN)
        Atspi.generate_mouse_event(place.x + place.width // 2, place.y + place.height // 2, "b1d")
        sockets = self.window("Sockets")
        table = self.control(sockets, Atspi.Role.TREE, "Sockets")
        wait_for("de SSH-poort in de tabel",
                 lambda: str(self.ssh_port) in [cell.get_name() for cell in children(table)])
        for caption in ("Clear", "Vernieuwen"):
            self.control(sockets, Atspi.Role.PUSH_BUTTON, caption)
        self.press(sockets, "Sluiten")
        self.closed("Sockets")

        # The built-in help text.
        self.press(main, "Help")
        help_window = self.window("Help")
        help_text = self.control(help_window, Atspi.Role.TEXT, "Help")
        self.assertIn("Werkplekpoort", self.text_of(help_text))

        # Verbinden asks for the password, which is typed through the bus.
        self.press(main, "Verbinden")
        prompt = self.window("Wachtwoord opgeven")
        field = self.control(prompt, Atspi.Role.PASSWORD_TEXT, "Wachtwoord")
        self.assertTrue(Atspi.EditableText.set_text_contents(field, PASSWORD))
        self.control(prompt, Atspi.Role.PUSH_BUTTON, "Annuleren")
        self.press(prompt, "Ok")

        # The workstation list, read as a screen reader reads it.
        pick = "Kies uit onderstaande lijst het werkstation dat u wilt overnemen."

        def workstation_window():
            for window in children(self.app):
                if window.get_name() != "Zelvo Werkplekpoort" or \
                        not has_state(window, Atspi.StateType.SHOWING):
                    continue
                for node in descendants(window):
                    if node.get_role() == Atspi.Role.COMBO_BOX and spoken_name(node) == pick:
                        return window
            return None

        workstations = wait_for("de werkstationslijst", workstation_window, timeout=60,
                                context=self.showing_windows)
        combo = self.control(workstations, Atspi.Role.COMBO_BOX, pick)
        self.assertEqual(sorted(self.items(combo)), WORKSTATIONS)
        self.assertIn(combo.get_name(), WORKSTATIONS)
        for caption in ("Overnemen", "Help", "Terug", "Sluiten"):
            self.control(workstations, Atspi.Role.PUSH_BUTTON, caption)
        # LOKAAL02 can be woken: the green banner says so.
        self.assertIn("Er staan werkstations klaar om te wekken", self.banners(workstations))

        # The screen size window.
        self.press(workstations, "Geavanceerd")
        advanced = self.window("Zelvo Werkplekpoort (Geavanceerd)")
        slider = self.control(advanced, Atspi.Role.SLIDER, "Grootte van het externe bureaublad")
        self.assertEqual(Atspi.Value.get_current_value(slider), 1)  # 800 x 600
        self.control(advanced, Atspi.Role.PUSH_BUTTON, "Ok")
        self.press(advanced, "Annuleren")
        self.closed("Zelvo Werkplekpoort (Geavanceerd)")

        # Overnemen of a switched-off workstation opens the wake-up window; Annuleren there
        # stops it and a message says so.
        self.choose(combo, "lokaal02 (staat uit, kan aan)")
        self.press(workstations, "Overnemen")
        wake = self.window("lokaal02 overnemen")
        self.control(wake, Atspi.Role.PROGRESS_BAR, "Wachttijd")
        log = self.control(wake, Atspi.Role.TEXT, "Verloop van het opstarten")
        wait_for("het verloop", lambda: self.text_of(log).strip())
        self.press(wake, "Annuleren")
        box = self.window("Werkplekpoort")
        self.control(box, Atspi.Role.LABEL, "Het overnemen is geannuleerd.")
        self.press(box, "OK")
        self.closed("Werkplekpoort")

        # Sluiten ends the program.
        self.press(workstations, "Sluiten")
        self.assertEqual(self.program.wait(WAIT), 0)


if __name__ == "__main__":
    Atspi.set_timeout(10000, 20000)
    unittest.main(verbosity=2)
