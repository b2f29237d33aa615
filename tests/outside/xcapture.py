"""A window's pixels read straight from the X server, for polling: a screenshot through
ImageMagick costs two processes and a PNG each time, this costs one request."""

import ctypes
import ctypes.util
import os
import struct
import zlib

_ZPIXMAP = 2
_ALL_PLANES = ctypes.c_ulong(~0 & 0xFFFFFFFFFFFFFFFF)


class _ImageFunctions(ctypes.Structure):
    _fields_ = [(name, ctypes.c_void_p) for name in
                ("create_image", "destroy_image", "get_pixel", "put_pixel", "sub_image", "add_pixel")]


class _Image(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
                ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
                ("obdata", ctypes.c_void_p), ("f", _ImageFunctions)]


_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_DESTROY = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(_Image))


class _Connection:
    def __init__(self):
        self.x11 = None
        self.display = None
        self.display_name = None
        self.failed = False
        # Xlib's default handler ends the process on any error: a window that has just gone
        # (BadWindow, BadMatch) must only give no pixels.
        self.on_error = _ERROR_HANDLER(self._error)

    def _error(self, display, event):
        self.failed = True
        return 0

    def open(self):
        name = os.environ.get("DISPLAY", "")
        if self.display is not None and name == self.display_name:
            return True
        if self.x11 is None:
            library = ctypes.util.find_library("X11")
            if library is None:
                return False
            self.x11 = ctypes.cdll.LoadLibrary(library)
            self.x11.XOpenDisplay.restype = ctypes.c_void_p
            self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
            self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
            self.x11.XSetErrorHandler.argtypes = [_ERROR_HANDLER]
            self.x11.XSetErrorHandler.restype = ctypes.c_void_p
            self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
            self.x11.XGetImage.restype = ctypes.POINTER(_Image)
            self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                           ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
            self.x11.XSetErrorHandler(self.on_error)
        if self.display is not None:
            self.x11.XCloseDisplay(self.display)
        self.display = self.x11.XOpenDisplay(name.encode())
        self.display_name = name
        return self.display is not None

    def pixels(self, window, left, top, width, height, rgb=False):
        if not self.open():
            return b""
        self.failed = False
        image = self.x11.XGetImage(self.display, int(window), left, top, width, height, _ALL_PLANES, _ZPIXMAP)
        self.x11.XSync(self.display, 0)
        if not image or self.failed:
            return b""
        try:
            found = image.contents
            row = width * found.bits_per_pixel // 8
            raw = b"".join(ctypes.string_at(found.data + y * found.bytes_per_line, row) for y in range(found.height))
            if not rgb:
                return raw
            # A 24-bit display keeps a pixel in four bytes, blue first; anything else is left to
            # the caller's other means.
            if found.bits_per_pixel != 32 or found.byte_order != 0 or found.red_mask != 0xFF0000:
                return b""
            out = bytearray(len(raw) // 4 * 3)
            out[0::3], out[1::3], out[2::3] = raw[2::4], raw[1::4], raw[0::4]
            return bytes(out)
        finally:
            _DESTROY(image.contents.f.destroy_image)(image)


_connection = _Connection()


def window_pixels(window, left, top, width, height):
    """The raw pixels of a part of the window (as many bytes a pixel as the display has), or
    b"" when the window cannot be read (gone, unmapped, or no display)."""
    return _connection.pixels(window, left, top, width, height)


def window_rgb(window, width, height):
    """The whole window as 8-bit RGB, row by row, or b"" when it cannot be read so."""
    return _connection.pixels(window, 0, 0, width, height, rgb=True)


def write_png(path, width, height, rgb):
    """RGB pixels as a PNG file, as a screenshot tool would save them."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    stride = width * 3
    rows = b"".join(b"\0" + rgb[y * stride:(y + 1) * stride] for y in range(height))
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                  + chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))
