"""What the PXA test ROM (frontend-vexo/pxa/pxa-test.S) documents at the top of its source: its
picture, drawn here on its own, and its mailbox. Shared by the headless driver's tests and
quarvel-vexo's end-to-end tests."""
import collections

WIDTH, HEIGHT = 320, 320
TICK = 3690
MAGIC_RUNNING = 0x50584154  # 'PXAT'
MAGIC_FAULT = 0x4641494C  # 'FAIL'
PEN_UP = 0xFFFFFFFF  # the mailbox's pen position while the pen is up

CARD_STRIP = {"none": 0x8410, "ok": 0x07E0, "fail": 0xF800}
KEY_UP, KEY_DOWN, PEN = 0x2104, 0xFFE0, 0xFFFF

FIELDS = ("magic ticks oscr_start oscr_last keys presses pen pen_x pen_y samples codec_id sd sd_ocr "
          "sd_rca sd_crc0 sd_crc12 wakeups late pen_errors card_detect fault fault_lr fault_far").split()


class Mailbox(collections.namedtuple("Mailbox", FIELDS)):
    def __new__(cls, words):
        if len(words) < len(FIELDS):
            raise AssertionError(f"the mailbox has {len(words)} words, {len(FIELDS)} expected")
        return super().__new__(cls, *words[:len(FIELDS)])


def background(x, y):
    return ((x >> 3) & 31) << 11 | ((y >> 2) & 63) << 5 | (((x + y) >> 4) & 31)


def key_box(key):
    """(x0, y0, x1, y1), inclusive, of the box of key id 1-10."""
    x0 = 7 + 31 * (key - 1)
    return x0, 288, x0 + 23, 311


def picture_565(card="none", keys=(), dots=()):
    """The RGB565 words of the frame, row by row. `dots` are the centres of the pen dots."""
    pixels = [[background(x, y) for x in range(WIDTH)] for y in range(HEIGHT)]

    def fill(x0, y0, x1, y1, colour):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                pixels[y][x] = colour

    fill(0, 0, WIDTH - 1, 7, CARD_STRIP[card])
    for key in range(1, 11):
        fill(*key_box(key), KEY_DOWN if key in keys else KEY_UP)
    for cx, cy in dots:
        fill(cx - 1, cy - 1, cx + 1, cy + 1, PEN)
    return pixels


def rgb(word):
    """RGB565 to 8-bit channels by bit replication, as the LCD controller converts."""
    r, g, b = word >> 11, (word >> 5) & 63, word & 31
    return (r << 3 | r >> 2, g << 2 | g >> 4, b << 3 | b >> 2)


def picture_rgb(**state):
    out = bytearray()
    for row in picture_565(**state):
        for word in row:
            out += bytes(rgb(word))
    return bytes(out)
