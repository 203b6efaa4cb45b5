"""Helpers of the desktop end-to-end drivers beyond e2e_support: file-change counting
(inotify through ctypes) and a key grab held by another X client (Xlib through ctypes)."""
import ctypes
import ctypes.util
import os
import select
import struct

_libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
IN_CLOSE_WRITE, IN_MOVED_TO = 0x08, 0x80


class FileWrites:
    """Counts the times a file in `folder` named `name` is written in place or replaced by a rename."""

    def __init__(self, folder, name):
        self.name = name.encode()
        self.fd = _libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0 or _libc.inotify_add_watch(self.fd, folder.encode(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0:
            raise OSError(ctypes.get_errno(), "inotify on " + folder)
        self.count = 0
        self.renamed = False  # a rename into place whose file is still open for writing

    def take(self, wait=0.0):
        """Reads the changes so far (waiting up to `wait` s for the first) and gives back the total."""
        if wait > 0:
            select.select([self.fd], [], [], wait)
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return self.count
            off = 0
            while off < len(data):
                _wd, mask, _cookie, length = struct.unpack_from("iIII", data, off)
                name = data[off + 16:off + 16 + length].rstrip(b"\0")
                # A writer that renames its temporary into place may close it after the
                # rename: that close is the same write, not a second one.
                if name == self.name and mask & IN_MOVED_TO:
                    self.count += 1
                    self.renamed = True
                elif name == self.name and mask & IN_CLOSE_WRITE:
                    if not self.renamed:
                        self.count += 1
                    self.renamed = False
                off += 16 + length

    def close(self):
        os.close(self.fd)


class KeyGrab:
    """Another X client holding a passive grab of one key on the root window (as a window manager
    binds Print), for as long as the object lives."""

    def __init__(self, display, keysym_name, mods=0):
        x = ctypes.CDLL(ctypes.util.find_library("X11"))
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XStringToKeysym.restype = ctypes.c_ulong
        x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        x.XKeysymToKeycode.restype = ctypes.c_ubyte
        x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int,
                               ctypes.c_int, ctypes.c_int]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x = x
        self.dpy = x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise OSError("cannot open the display " + display)
        root = x.XDefaultRootWindow(self.dpy)
        code = x.XKeysymToKeycode(self.dpy, x.XStringToKeysym(keysym_name.encode()))
        for lock in (0, 2, 16, 18):  # with and without Caps Lock and Num Lock, as a program would
            x.XGrabKey(self.dpy, code, mods | lock, root, 0, 1, 1)
        x.XSync(self.dpy, 0)

    def close(self):
        if self.dpy:
            self.x.XCloseDisplay(self.dpy)
            self.dpy = None
