"""A progress bar on standard error for work that takes more than a moment.

It stays silent unless standard error is a terminal, with ``-q``, and for
work that ends within the first second, so pipes and logs never see it.
"""
import sys
import time

SHOW_AFTER_SECONDS = 1.0
REDRAW_SECONDS = 0.1
BAR_WIDTH = 30


class Progress:
    """Counts units of work done out of a total and draws a bar for them.

    Parameters
    ----------
    total : int
        Units of work (saved steps, for example).
    label : str
        What is being done, shown before the bar.
    quiet : bool
        ``-q`` was given: never draw.
    stream, clock
        Where to draw and what time it is (for tests).
    """

    def __init__(self, total, label, quiet=False, stream=None, clock=time.monotonic):
        self.stream = sys.stderr if stream is None else stream
        self.total = max(1, total)
        self.label = label
        self.clock = clock
        self.done = 0
        self.started = clock()
        self.drawn_at = None
        isatty = getattr(self.stream, "isatty", None)
        self.enabled = not quiet and bool(isatty and isatty())

    def advance(self, units):
        self.done += units
        if not self.enabled:
            return
        now = self.clock()
        if now - self.started < SHOW_AFTER_SECONDS:
            return
        if self.drawn_at is not None and now - self.drawn_at < REDRAW_SECONDS and self.done < self.total:
            return
        self.drawn_at = now
        fraction = min(1.0, self.done / self.total)
        filled = int(round(fraction * BAR_WIDTH))
        elapsed = now - self.started
        left = elapsed / fraction - elapsed if fraction > 0 else 0.0
        self.stream.write(f"\r{self.label} [{'#' * filled}{'.' * (BAR_WIDTH - filled)}] "
                          f"{fraction:4.0%} {left:4.0f} s left ")
        self.stream.flush()

    def close(self):
        """Wipe the bar so the terminal shows what came after it."""
        if self.drawn_at is not None:
            self.stream.write("\r" + " " * (len(self.label) + BAR_WIDTH + 22) + "\r")
            self.stream.flush()
            self.drawn_at = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
