"""The `validate` command: a banner, then the installed version of quorvel3."""
import os
import platform

# 256-colour palette foregrounds, stepping from pale green to green.
C1 = "\033[38;5;47m"
C2 = "\033[38;5;154m"
C3 = "\033[38;5;155m"
C4 = "\033[38;5;156m"
C5 = "\033[38;5;157m"
RE = "\033[39m"

_EDITION = "Core"
_MIN_TERMINAL_WIDTH = 77

# The product word in block letters, 44 columns wide; the tail of the Q descends into the rule.
_WORD_ROWS = (
    "  ____                               _      ",
    " / __ \\ _  _  ___  _ _  __ __  ___  | |     ",
    "| (__) | || |/ _ \\| '_| \\ V / / -_) | |     ",
    " \\____/ \\_,_|\\___/|_|    \\_/  \\___| |_|     ",
)
_WORD_RULE = "\u2580" * 5 + "\\_\\" + "\u2580" * 36
# The edition label in slanted letters, from column 45 on the first row and 44 below it,
# padded to the widths that make the banner's rows 77, 77, 76, 76 and 75 columns wide.
_EDITION_ROWS = tuple(
    row.ljust(width)
    for row, width in zip(
        (
            "         ______",
            "       / ____/___  ________",
            "      / /   / __ \\/ ___/ _ \\",
            "     / /___/ /_/ / /  /  __/",
            "     \\____/\\____/_/   \\___/",
        ),
        (32, 33, 32, 32, 31),
    )
)
_RUN_COLOURS = (C5, C5, C4, C3, C2, C1)


def _banner_row(left: str, label: str) -> str:
    # Six consecutive runs of nearly equal length, coloured from left to right.
    size, longer = divmod(len(label), len(_RUN_COLOURS))
    runs = []
    start = 0
    for index, colour in enumerate(_RUN_COLOURS):
        stop = start + size + (index >= len(_RUN_COLOURS) - longer)
        runs.append(colour + label[start:stop])
        start = stop
    return left + "".join(runs) + RE


_ASCII_BANNER = "\n".join(
    [_banner_row(" " * 45, _EDITION_ROWS[0])]
    + [_banner_row(word, label) for word, label in zip(_WORD_ROWS, _EDITION_ROWS[1:])]
    + [_WORD_RULE + C5 + "\u2580" * 31 + RE + "\n"]
)
_HEADING = "\nquorvel " + C3 + _EDITION + RE + "\n" + C1 + "\u2580" * 16 + RE


def validate() -> None:
    """Print the banner (or, on a narrow or missing terminal, a heading) and the installed version."""
    if platform.system() == "Windows":
        # Makes the console interpret the colour escapes.
        os.system("color")
    try:
        print_ascii_banner = os.get_terminal_size().columns >= _MIN_TERMINAL_WIDTH
    except OSError:
        print_ascii_banner = False
    print(_ASCII_BANNER if print_ascii_banner else _HEADING)

    # Imported only now, so that the banner shows even when the package is broken.
    import quorvel3

    print(f"Version: {C3}{quorvel3.__version__}{RE}")
